/*
 * Keeps the SHA-256 of watched files current on one background thread, which sleeps in poll until
 * a caller writes to an eventfd or inotify reports a change in a watched folder. Watch and Flush
 * leave a request under requestMutex, then call Wake. Each pass of Run takes the requests, rereads
 * changed files, hashes those newly asked for and then marks the flushes it took as done. Hash
 * just looks up the last stored result. The folder, file and stamp tables need no lock, since that
 * thread alone uses them.
 */
#include "hub/CMaskHashes.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

// What a save can do to a file in its folder: written in place, or a new file moved or
// made over its name.
constexpr std::uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
// The file is whole at its name again: a copy or a save has ended, an editor's new file was
// renamed over it, or a chmod made it readable. A creation alone is a file still empty.
constexpr std::uint32_t kBackEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB;

}  // namespace

CMaskHashes::CMaskHashes()
    : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      watchFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      thread([this] { Run(); }) {}

CMaskHashes::~CMaskHashes() {
    {
        const std::lock_guard lock(requestMutex);
        stopping = true;
    }
    Wake();
    // Joined before the descriptors are closed, because the thread polls and reads both until it
    // ends.
    thread.join();
    for (const int fd : {wakeFd, watchFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void CMaskHashes::Watch(const QString& path) {
    {
        const std::lock_guard lock(requestMutex);
        asked << path;
    }
    Wake();
}

QByteArray CMaskHashes::Hash(const QString& path) const {
    const std::lock_guard lock(mutex);
    return hashes.value(path);
}

void CMaskHashes::Flush() {
    std::unique_lock lock(requestMutex);
    // A ticket: if flushAsked was 4, this call waits for flushDone to reach 5. One pass that takes
    // 6 answers tickets 5 and 6 together.
    const std::uint64_t mine = ++flushAsked;
    lock.unlock();
    Wake();
    lock.lock();
    flushed.wait(lock, [&] { return flushDone >= mine || stopping; });
}

void CMaskHashes::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void CMaskHashes::Run() {
    for (;;) {
        pollfd watched[2] = {{wakeFd, POLLIN, 0}, {watchFd, POLLIN, 0}};
        if (::poll(watched, watchFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
            return;
        }
        std::uint64_t count = 0;
        // Reset before the requests are taken: one queued later writes to the eventfd again and
        // poll returns at once. Reset afterwards, its wake could be lost.
        [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        QStringList paths;
        std::uint64_t flushing = 0;
        {
            const std::lock_guard lock(requestMutex);
            if (stopping) {
                break;
            }
            // Swapped under the same lock that reads flushAsked, so the number taken covers every
            // path queued before that flush.
            paths.swap(asked);
            flushing = flushAsked;
        }
        // Changes the system told of before the requests were taken come first, so that a
        // flush answers for them too.
        ReadChanges();
        for (const QString& path : paths) {
            const QString folder = QFileInfo(path).absolutePath();
            // The watch is set before the file is first hashed, so a change made during the
            // reading still raises an event.
            if (!filesIn.contains(folder) && watchFd >= 0) {
                const int wd = ::inotify_add_watch(watchFd, QFile::encodeName(folder).constData(),
                                                   kFolderEvents);
                if (wd >= 0) {
                    folders.insert(wd, folder);
                }
            }
            if (!filesIn[folder].contains(path)) {
                filesIn[folder] << path;
            }
            if (!Unchanged(path)) {
                Rehash(path);
            }
        }
        {
            const std::lock_guard lock(requestMutex);
            flushDone = flushing;
        }
        flushed.notify_all();
    }
    {
        const std::lock_guard lock(requestMutex);
        flushDone = flushAsked;
    }
    flushed.notify_all();
}

void CMaskHashes::ReadChanges() {
    if (watchFd < 0) {
        return;
    }
    alignas(inotify_event) char buffer[16384];
    QStringList changed;
    QStringList back;
    for (;;) {
        const ssize_t n = ::read(watchFd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Moves on by the header and the padded name, before any continue, so a skipped event
            // cannot stall the loop.
            at += ssize_t(sizeof(inotify_event) + event->len);
            const auto folder = folders.constFind(event->wd);
            if (folder == folders.cend() || event->len == 0) {
                continue;
            }
            const QString path = *folder + u'/' + QFile::decodeName(event->name);
            if (!filesIn.value(*folder).contains(path)) {
                continue;
            }
            // One save can raise several events, such as a create and a close; the file is hashed
            // once for them.
            if (!changed.contains(path)) {
                changed << path;
            }
            if ((event->mask & kBackEvents) != 0 && !back.contains(path)) {
                back << path;
            }
        }
    }
    for (const QString& path : changed) {
        Rehash(path);
    }
    // Taken after the rehashing, so a handler that calls Hash gets the new value. A handler must
    // not call OnFileBack, which would wait for this same mutex.
    const std::lock_guard lock(handlerMutex);
    if (fileBack) {
        for (const QString& path : back) {
            fileBack(path);
        }
    }
}

void CMaskHashes::OnFileBack(FileHandler handler) {
    const std::lock_guard lock(handlerMutex);
    fileBack = std::move(handler);
}

void CMaskHashes::Rehash(const QString& path) {
    Stamp stamp;
    const QByteArray hash = HashFile(path, &stamp);
    // Empty means the read failed, as an empty file still hashes to 64 digits. Without a stamp,
    // the next Watch tries again.
    if (hash.isEmpty()) {
        stamps.remove(path);
    } else {
        stamps.insert(path, stamp);
    }
    const std::lock_guard lock(mutex);
    hashes.insert(path, hash);
}

bool CMaskHashes::Unchanged(const QString& path) const {
    const auto known = stamps.constFind(path);
    if (known == stamps.cend()) {
        return false;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return *known == Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool CMaskHashes::Stamp::operator==(const Stamp& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

QByteArray CMaskHashes::HashFile(const QString& path) {
    return HashFile(path, nullptr);
}

QByteArray CMaskHashes::HashFile(const QString& path, Stamp* stamp) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    QByteArray hex;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // Taken before the bytes are read: a write during the reading then leaves an outdated
        // stamp, and Unchanged asks for another read.
        if (stamp != nullptr) {
            *stamp = Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno != EINTR) {
                break;
            }
            if (n > 0) {
                hash.addData(QByteArrayView(buffer, n));
            }
        }
        // After a read error n is negative, so the hash of a partly read file is never returned.
        if (n == 0) {
            hex = hash.result().toHex();
        }
    }
    ::close(fd);
    return hex;
}
