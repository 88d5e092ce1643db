#include "platform/CLogWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/KernelFiles.h"

namespace {

// Room a line leaves in the queue for the records that end a file (a quarter of a small
// queue): a run's record is synced and closed even when its lines overflowed the queue.
constexpr std::size_t kControlReserve = 8192;
// How long a line may wait in the queue before the writer takes it: the bench thread
// wakes nobody for a line.
constexpr std::chrono::milliseconds kLineRound{20};
// How long a write to a full FIFO waits before it looks whether the program is closing.
constexpr int kWritablePollMs = 100;

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<const CLogWriter*>& Registry() {
    static std::set<const CLogWriter*> writers;
    return writers;
}

QByteArray ErrorText(int error) {
    if (error == ENXIO) {
        return "a FIFO that nobody reads";
    }
    return std::strerror(error);
}

QString Words(int error) {
    return QString::fromLocal8Bit(ErrorText(error));
}

// What a log may not be written to, in words; nullptr for a file or a FIFO.
const char* RefusedKind(mode_t mode) {
    if (S_ISREG(mode) || S_ISFIFO(mode)) {
        return nullptr;
    }
    if (S_ISBLK(mode)) {
        return "a block device (a disk)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    return "neither a file nor a FIFO";
}

}  // namespace

CLogWriter::CLogWriter(QByteArray n, std::size_t capacity, FailureReport r, WriteCall w,
                       Formatter f)
    : name(std::move(n)),
      report(std::move(r)),
      write(w ? std::move(w) : WriteCall(&::write)),
      format(std::move(f)),
      queue(capacity),
      thread([this] { Run(); }) {
    pthread_setname_np(thread.native_handle(), "zelk-log");
    const std::lock_guard lock(RegistryMutex());
    Registry().insert(this);
}

CLogWriter::~CLogWriter() {
    {
        const std::lock_guard lock(RegistryMutex());
        Registry().erase(this);
    }
    stopping.store(true, std::memory_order_release);
    queue.Wake();
    thread.join();
}

bool CLogWriter::Open(QByteArrayView p, Folders folders) {
    return Queue(folders == Folders::Make ? kOpenMakingFolders : kOpen, {p});
}

bool CLogWriter::Write(QByteArrayView line) {
    return Queue(kLine, {line});
}

bool CLogWriter::WriteRaw(std::initializer_list<QByteArrayView> parts) {
    return Queue(kRaw, parts);
}

void CLogWriter::OnLine(LineListener heard) {
    const std::lock_guard lock(listenerMutex);
    listener = std::move(heard);
}

bool CLogWriter::Sync() {
    return Queue(kSync, {});
}

bool CLogWriter::Close() {
    return Queue(kClose, {});
}

bool CLogWriter::Queue(Kind kind, std::initializer_list<QByteArrayView> parts) {
    const std::size_t reserve = std::min(kControlReserve, queue.Capacity() / 4);
    const bool line = kind == kLine || kind == kRaw;
    if (queue.PushParts(kind, parts, line ? reserve : 0)) {
        // A line waits for the writer's next round, so that the bench thread makes no
        // system call for it; a file to open, sync or close, or a queue a quarter full,
        // wakes the writer at once.
        if (!line || queue.Used() > queue.Capacity() / 4) {
            queue.Wake();
        }
        return true;
    }
    dropped.fetch_add(1, std::memory_order_relaxed);
    // The writer says so, not the bench thread: stderr may be as slow as the file.
    queue.Wake();
    return false;
}

void CLogWriter::Flush() const {
    const std::uint64_t pushed = queue.Pushed();
    queue.Wake();
    queue.WaitPopped(pushed);
}

bool CLogWriter::Drain(std::chrono::milliseconds limit) const {
    const std::uint64_t pushed = queue.Pushed();
    queue.Wake();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (queue.Popped() < pushed) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CLogWriter::FlushAll() {
    const std::lock_guard lock(RegistryMutex());
    for (const CLogWriter* writer : Registry()) {
        writer->Flush();
    }
}

void CLogWriter::Run() {
    // A FIFO whose reader went away answers a write with SIGPIPE, which would end the
    // program; blocked in this thread, the write fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Made from the bench thread, the writer would inherit its real-time priority and, at
    // the same priority, keep a step waiting while it formats and writes a batch of lines:
    // the disk's work goes at the ordinary priority, behind every step.
    const sched_param ordinary{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);

    const auto handle = [this](std::uint32_t kind, QByteArrayView bytes) { Handle(kind, bytes); };
    for (;;) {
        const std::uint32_t wakeCount = queue.WakeCount();
        while (queue.Pop(handle)) {
        }
        SayDrops();
        if (stopping.load(std::memory_order_acquire)) {
            // Whatever the producer queued before the destructor ran has been handled.
            if (!queue.Pop(handle)) {
                break;
            }
            continue;
        }
        // With a file open, lines may be waiting that woke nobody.
        queue.Sleep(wakeCount, fd >= 0 ? kLineRound : std::chrono::nanoseconds::zero());
    }
    CloseFile();
}

void CLogWriter::Handle(std::uint32_t kind, QByteArrayView bytes) {
    switch (kind) {
        case kOpen:
        case kOpenMakingFolders:
            OpenFile(bytes, kind == kOpenMakingFolders);
            break;
        case kLine:
            TakeLine(bytes);
            break;
        case kRaw:
            formatted.clear();
            if (format) {
                format(bytes, formatted);
            }
            if (!formatted.empty()) {
                TakeLine(formatted);
            }
            break;
        case kSync:
            // A FIFO or a terminal has nothing to sync; only a file's failure is news.
            if (fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
                Fail(QStringLiteral("%1: cannot sync (%2); its last lines may be lost")
                         .arg(QFile::decodeName(path),
                              QString::fromLocal8Bit(std::strerror(errno))));
            }
            break;
        case kClose:
            CloseFile();
            break;
        default:
            break;
    }
}

void CLogWriter::OpenFile(QByteArrayView p, bool makeFolders) {
    CloseFile();
    path = p.toByteArray();
    writeFailed = false;
    midLine = false;
    if ((makeFolders && !MakeFolders()) || !OpenChecked()) {
        CloseFile();
        return;
    }
    openFailure.clear();
}

bool CLogWriter::OpenChecked() {
    const auto refuse = [this](const char* kind) {
        FailOpening(QStringLiteral("%1 is %2, not a file or a FIFO; nothing is written to it")
                        .arg(QFile::decodeName(path), QLatin1String(kind)));
        return false;
    };
    // Looked at before it is opened for writing: opening a device can act on it already (a
    // tape rewinds when it is closed).
    if (const int probe = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC); probe >= 0) {
        struct stat seen {};
        const bool known = ::fstat(probe, &seen) == 0;
        ::close(probe);
        if (known && RefusedKind(seen.st_mode) != nullptr) {
            return refuse(RefusedKind(seen.st_mode));
        }
    }
    // O_NONBLOCK: a FIFO with no reader refuses at once instead of holding the writer,
    // and the program's closing, until someone reads it.
    fd = ::open(path.constData(),
                O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                0644);
    if (fd < 0) {
        if (errno == ELOOP) {
            return refuse("a symbolic link");
        }
        FailOpening(QStringLiteral("cannot open %1 (%2); its lines are not written")
                        .arg(QFile::decodeName(path), Words(errno)));
        return false;
    }
    // The descriptor decides: the path may have been swapped since it was looked at.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        FailOpening(QStringLiteral("cannot open %1 (%2); its lines are not written")
                        .arg(QFile::decodeName(path), Words(errno)));
        return false;
    }
    if (RefusedKind(opened.st_mode) != nullptr) {
        return refuse(RefusedKind(opened.st_mode));
    }
    if (KernelFiles::IsKernelControl(fd)) {
        return refuse("a control of the kernel");
    }
    regular = S_ISREG(opened.st_mode);
    if (regular && opened.st_size > 0) {
        // A file another program left in the middle of a line (a crash, a full disk it
        // could not cut back): the first line goes on a line of its own.
        const int reader = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat same {};
        char last = '\n';
        if (reader >= 0 && ::fstat(reader, &same) == 0 && same.st_dev == opened.st_dev &&
            same.st_ino == opened.st_ino && ::pread(reader, &last, 1, opened.st_size - 1) != 1) {
            last = '\n';
        }
        if (reader >= 0) {
            ::close(reader);
        }
        midLine = last != '\n';
    }
    return true;
}

// mkdir -p for the folders above the file, each made readable by the user only.
bool CLogWriter::MakeFolders() {
    const qsizetype last = path.lastIndexOf('/');
    for (qsizetype slash = path.indexOf('/', 1); slash > 0 && slash <= last;
         slash = path.indexOf('/', slash + 1)) {
        const QByteArray folder = path.left(slash);
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
            // A read-only state folder is said as such, not as the file that is missing.
            FailOpening(QStringLiteral("cannot make the folder %1 (%2); its lines are not written")
                            .arg(QFile::decodeName(folder), Words(errno)));
            return false;
        }
    }
    // Records name the samples and who ran them; a folder made readable to every account
    // beforehand is worth a word, but it is the lab's to decide.
    struct stat folder {};
    if (!folderWarned && last > 0 && ::stat(path.left(last).constData(), &folder) == 0 &&
        S_ISDIR(folder.st_mode) && (folder.st_mode & 077) != 0) {
        folderWarned = true;
        qWarning(
            "%s: the folder %s is open to other accounts (mode %03o); chmod 700 keeps it "
            "to this one",
            name.constData(), path.left(last).constData(),
            static_cast<unsigned>(folder.st_mode & 0777));
    }
    return true;
}

void CLogWriter::CloseFile() {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
    regular = false;
}

void CLogWriter::TakeLine(QByteArrayView line) {
    WriteLine(line);
    const std::lock_guard lock(listenerMutex);
    if (listener) {
        heard.assign(line.data(), std::size_t(line.size()) - (line.endsWith('\n') ? 1 : 0));
        listener(heard);
    }
}

void CLogWriter::WriteLine(QByteArrayView line) {
    if (fd < 0) {
        return;
    }
    qsizetype written = 0;
    int error = 0;
    if (midLine) {
        if (!WriteAll("\n", &written, &error)) {
            line = {};
        } else {
            midLine = false;
        }
    }
    if (!line.isEmpty() && WriteAll(line, &written, &error)) {
        return;
    }
    if (error == 0) {
        return;  // closing: a FIFO's reader that does not read is not waited for
    }
    if (written > 0 && !TakeBack(written)) {
        midLine = true;
    }
    if (!writeFailed) {
        // A full disk, a pulled stick, a reader gone: said once for this file; the writer
        // goes on trying with each line, in case the room comes back.
        writeFailed = true;
        Fail(QStringLiteral("%1: cannot write (%2); lines are lost until it can, and the file "
                            "keeps whole lines only")
                 .arg(QFile::decodeName(path), Words(error)));
    }
}

bool CLogWriter::WriteAll(QByteArrayView bytes, qsizetype* written, int* error) {
    *written = 0;
    *error = 0;
    while (*written < bytes.size()) {
        const ssize_t n =
            write(fd, bytes.data() + *written, static_cast<std::size_t>(bytes.size() - *written));
        if (n > 0) {
            *written += n;
            continue;
        }
        const int e = n < 0 ? errno : EIO;
        if (e == EINTR) {
            continue;
        }
        if (e == EAGAIN) {
            if (WaitWritable()) {
                continue;
            }
            return false;
        }
        *error = e;
        return false;
    }
    return true;
}

bool CLogWriter::TakeBack(qsizetype written) {
    // A FIFO's reader has the part already.
    if (!regular) {
        return false;
    }
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat now {};
    // Another program appending to the same day file may have written after the part:
    // cutting it then would take that program's line with it.
    if (end < written || ::fstat(fd, &now) != 0 || now.st_size != end) {
        return false;
    }
    return ::ftruncate(fd, end - written) == 0;
}

bool CLogWriter::WaitWritable() {
    while (!stopping.load(std::memory_order_acquire)) {
        SayDrops();
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kWritablePollMs);
        if (ready > 0) {
            return (p.revents & POLLOUT) != 0;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

void CLogWriter::Fail(const QString& text) {
    qWarning("%s: %s", name.constData(), qPrintable(text));
    if (report) {
        report(text);
    }
}

void CLogWriter::FailOpening(const QString& text) {
    // The run record opens its day file at every run: a refused one is said at the first.
    if (text != openFailure) {
        openFailure = text;
        Fail(text);
    }
}

void CLogWriter::SayDrops() {
    if (!dropsSaid && Dropped() != 0) {
        dropsSaid = true;
        qWarning("%s: the log cannot keep up; lines are dropped (valve writes and runs go on)",
                 name.constData());
    }
}
