#include "hub/CMaskHashes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileSystemWatcher>
#include <mutex>

CMaskHashes::CMaskHashes() {
    thread.setObjectName(QStringLiteral("mask hashes"));
    watcher = new QFileSystemWatcher;
    watcher->moveToThread(&thread);
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher,
                     [this](const QString& path) { Rehash(path); });
    thread.start();
}

CMaskHashes::~CMaskHashes() {
    QMetaObject::invokeMethod(
        watcher, [this] { delete watcher; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

void CMaskHashes::Watch(const QString& path) {
    QMetaObject::invokeMethod(
        watcher, [this, path] { Rehash(path); }, Qt::QueuedConnection);
}

QByteArray CMaskHashes::Hash(const QString& path) const {
    const std::lock_guard lock(mutex);
    return hashes.value(path);
}

void CMaskHashes::Flush() {
    // A change the kernel has told of is on the thread's queue ahead of this.
    QMetaObject::invokeMethod(
        watcher, [] {}, Qt::BlockingQueuedConnection);
}

void CMaskHashes::Rehash(const QString& path) {
    const QByteArray hash = HashFile(path);
    {
        const std::lock_guard lock(mutex);
        hashes.insert(path, hash);
    }
    // An editor saves by writing a new file over the old name: the watch went with the
    // old file.
    if (!watcher->files().contains(path) && QFile::exists(path)) {
        watcher->addPath(path);
    }
}

QByteArray CMaskHashes::HashFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    QByteArray hex;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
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
        if (n == 0) {
            hex = hash.result().toHex();
        }
    }
    ::close(fd);
    return hex;
}
