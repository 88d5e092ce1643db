#include "projector/CMaskFrames.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <QColorSpace>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>

#include "masks/CMaskFile.h"
#include "masks/CxImage.h"

namespace {

// Pixel values go to the mirrors as the file holds them: no colour management, and
// whatever is transparent is dark.
QImage ForTheScreen(const QImage& read) {
    CxImage normalised;
    normalised.SetImage(read);
    QImage image = normalised.Image();
    image.setColorSpace(QColorSpace());
    if (image.depth() == 1) {
        QList<QRgb> table = image.colorTable();
        for (QRgb& c : table) {
            c = qPremultiply(c) | 0xFF000000u;
        }
        image.setColorTable(table);
        return image;
    }
    if (image.hasAlphaChannel()) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

CMaskFrames::CMaskFrames(qint64 budgetBytes, QObject* parent)
    : QObject(parent), budget(budgetBytes) {
    // One worker: masks are read in the order they were registered, and a long sequence
    // being read never takes more than one core from the bench.
    worker.setMaxThreadCount(1);
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &CMaskFrames::OnFileChanged);
}

CMaskFrames::~CMaskFrames() {
    closing = true;
    worker.clear();
    worker.waitForDone();
}

void CMaskFrames::SetScreenSize(const QSize& deviceSize) {
    {
        const std::lock_guard lock(mutex);
        screen = deviceSize;
        ++generation;
        frames.clear();
        used = 0;
        overBudgetTold = false;
    }
    worker.clear();
    if (!watched.isEmpty()) {
        watcher.removePaths(watched.values());
        watched.clear();
    }
}

void CMaskFrames::Prepare(const QString& path) {
    Schedule(path, false);
}

void CMaskFrames::Schedule(const QString& path, bool changedOnDisk) {
    quint64 forGeneration = 0;
    {
        const std::lock_guard lock(mutex);
        if (screen.isEmpty() || path.isEmpty()) {
            return;
        }
        forGeneration = generation;
    }
    // An editor saving over a registered mask, or the operator replacing it by hand, must
    // not leave the old picture on the device.
    Watch(path);
    worker.start(
        [this, path, forGeneration, changedOnDisk] { Read(path, forGeneration, changedOnDisk); });
}

void CMaskFrames::KeepWorkerIdle() {
    // Qt's LowPriority means nothing to SCHED_OTHER on Linux: a 4K JPEG decoded at the
    // window thread's priority takes the core a busy window needs. SCHED_IDLE runs only
    // on a core nothing else wants; lowering a thread's priority is never refused, but
    // nice 19 stands in should it be.
    thread_local bool idle = false;
    if (!idle) {
        idle = true;
        const sched_param none{};
        if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) != 0) {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        }
    }
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    workerScheduling = {policy, errno == 0 ? nice : 0};
}

CMaskFrames::Scheduling CMaskFrames::WorkerScheduling() const {
    return workerScheduling.load();
}

void CMaskFrames::Read(const QString& path, quint64 forGeneration, bool changedOnDisk) {
    KeepWorkerIdle();
    if (closing) {
        return;
    }
    QSize size;
    FramePtr known;
    {
        const std::lock_guard lock(mutex);
        if (forGeneration != generation) {
            return;
        }
        size = screen;
        known = frames.value(path).frame;
    }
    // A file saved over within one tick of the file system's clock, at the same size, looks
    // as it was; a change the watcher saw is therefore always read again.
    const QFileInfo info(path);
    if (!changedOnDisk && known != nullptr && info.isFile() &&
        known->modified == info.lastModified() && known->bytes == info.size()) {
        return;
    }
    auto frame = std::make_shared<Frame>(Decode(path, size));
    {
        const std::lock_guard lock(mutex);
        if (closing || forGeneration != generation) {
            return;
        }
        Insert(frame);
    }
    emit prepared(path);
}

void CMaskFrames::Insert(const FramePtr& frame) {
    const qint64 bytes = frame->image.sizeInBytes();
    if (const auto it = frames.constFind(frame->path); it != frames.constEnd()) {
        used -= it->frame->image.sizeInBytes();
    }
    frames.insert(frame->path, {frame, ++tick});
    used += bytes;
    while (used > budget && frames.size() > 1) {
        auto oldest = frames.end();
        for (auto it = frames.begin(); it != frames.end(); ++it) {
            if (it.key() != frame->path && (oldest == frames.end() || it->used < oldest->used)) {
                oldest = it;
            }
        }
        used -= oldest->frame->image.sizeInBytes();
        frames.erase(oldest);
        if (!overBudgetTold) {
            overBudgetTold = true;
            qWarning(
                "Projector: the masks take more than %lld MB; the least recently shown "
                "are read again when a row shows them, and come late.",
                budget / (1024 * 1024));
        }
    }
}

CMaskFrames::FramePtr CMaskFrames::Find(const QString& path) const {
    const std::lock_guard lock(mutex);
    const auto it = frames.find(path);
    if (it == frames.end()) {
        return nullptr;
    }
    it->used = ++tick;
    return it->frame;
}

void CMaskFrames::WaitForPrepared() {
    worker.waitForDone();
}

qint64 CMaskFrames::BytesUsed() const {
    const std::lock_guard lock(mutex);
    return used;
}

void CMaskFrames::Watch(const QString& path) {
    if (!watched.contains(path) && QFileInfo(path).isFile() && watcher.addPath(path)) {
        watched.insert(path);
    }
}

void CMaskFrames::OnFileChanged(const QString& path) {
    // The watch goes with the file: one saved by replacing it is watched anew.
    watcher.removePath(path);
    watched.remove(path);
    Schedule(path, true);
}

CMaskFrames::Frame CMaskFrames::Decode(const QString& path, const QSize& screen) {
    Frame frame;
    frame.path = path;
    const QFileInfo info(path);
    frame.modified = info.lastModified();
    frame.bytes = info.size();
    // Only a regular file: a pipe or a device named by mistake would hold the worker.
    if (!info.isFile()) {
        frame.error = QStringLiteral("the file is not there");
        return frame;
    }
    // A cut-off file would go up with rows the reader makes up, and the run would expose
    // them; a file another program is still writing is such a file until it is whole.
    if (const CMaskFile checked = CMaskFile::Check(path); checked.Refused()) {
        frame.error = checked.Reason();
        return frame;
    }
    QImageReader reader(path);
    const QSize size = reader.size();
    // A picture far larger than the screen is read only around its centre.
    if (size.isValid() && (size.width() > screen.width() || size.height() > screen.height()) &&
        reader.supportsOption(QImageIOHandler::ClipRect)) {
        const QSize part = size.boundedTo(screen);
        reader.setClipRect(QRect(
            QPoint((size.width() - part.width()) / 2, (size.height() - part.height()) / 2), part));
    }
    QImage read = reader.read();
    if (read.isNull()) {
        frame.error = reader.errorString();
        return frame;
    }
    frame.maskSize = size.isValid() ? size : read.size();
    if (read.width() > screen.width() || read.height() > screen.height()) {
        const QSize part = read.size().boundedTo(screen);
        read = read.copy(QRect(
            QPoint((read.width() - part.width()) / 2, (read.height() - part.height()) / 2), part));
    }
    frame.cropped =
        frame.maskSize.width() > screen.width() || frame.maskSize.height() > screen.height();
    frame.image = ForTheScreen(read);
    if (frame.image.isNull()) {
        frame.error = QStringLiteral("not enough memory for its picture");
    }
    return frame;
}
