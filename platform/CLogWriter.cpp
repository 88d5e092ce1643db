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

// mkdir -p for the folders above the file, each made readable by the user only.
void MakeFolders(const QByteArray& path) {
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1)) {
        const QByteArray folder = path.left(slash);
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
            return;  // the open that follows says why
        }
    }
}

}  // namespace

CLogWriter::CLogWriter(QByteArray n, std::size_t capacity)
    : name(std::move(n)), queue(capacity), thread([this] { Run(); }) {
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
    return Queue(folders == Folders::Make ? kOpenMakingFolders : kOpen, p);
}

bool CLogWriter::Write(QByteArrayView line) {
    return Queue(kLine, line);
}

bool CLogWriter::Sync() {
    return Queue(kSync, {});
}

bool CLogWriter::Close() {
    return Queue(kClose, {});
}

bool CLogWriter::Queue(Kind kind, QByteArrayView bytes) {
    const std::size_t reserve = std::min(kControlReserve, queue.Capacity() / 4);
    if (queue.Push(kind, bytes, kind == kLine ? reserve : 0)) {
        // A line waits for the writer's next round, so that the bench thread makes no
        // system call for it; a file to open, sync or close, or a queue a quarter full,
        // wakes the writer at once.
        if (kind != kLine || queue.Used() > queue.Capacity() / 4) {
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
            WriteLine(bytes);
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
    if (makeFolders) {
        MakeFolders(path);
    }
    // O_NONBLOCK: a FIFO with no reader refuses at once instead of holding the writer,
    // and the program's closing, until someone reads it.
    fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                0644);
    if (fd < 0) {
        Fail(QStringLiteral("cannot open %1 (%2); its lines are not written")
                 .arg(QFile::decodeName(path), QString::fromLocal8Bit(ErrorText(errno))));
    }
    writeFailed = false;
}

void CLogWriter::CloseFile() {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

void CLogWriter::WriteLine(QByteArrayView line) {
    if (fd < 0) {
        return;
    }
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, static_cast<size_t>(line.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        const int error = n < 0 ? errno : EIO;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN) {
            if (WaitWritable()) {
                continue;
            }
            return;  // closing: a FIFO's reader that does not read is not waited for
        }
        if (!writeFailed) {
            // A full disk, a pulled stick, a reader gone: said once for this file; the
            // writer goes on trying with each line, in case the room comes back.
            writeFailed = true;
            Fail(QStringLiteral("%1: cannot write (%2); lines are lost")
                     .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error))));
        }
        return;
    }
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
    const std::lock_guard lock(failureMutex);
    if (failure.isEmpty()) {
        failure = text;
    }
}

QString CLogWriter::TakeFailure() {
    const std::lock_guard lock(failureMutex);
    return std::exchange(failure, QString());
}

void CLogWriter::SayDrops() {
    if (!dropsSaid && Dropped() != 0) {
        dropsSaid = true;
        qWarning("%s: the log cannot keep up; lines are dropped (valve writes and runs go on)",
                 name.constData());
    }
}
