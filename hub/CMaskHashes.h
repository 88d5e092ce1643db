#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QThread>

#include "controls/CPiMutex.h"

class QFileSystemWatcher;

// The SHA-256 of each mask file in the store, kept as the file changes, so that the
// record can say which picture a sample was exposed through: a mask edited between two
// runs keeps its name. The files are read on a thread of their own, never on the bench
// thread, whose steps must not wait for a disk.
class CMaskHashes {
public:
    CMaskHashes();
    ~CMaskHashes();
    CMaskHashes(const CMaskHashes&) = delete;
    CMaskHashes& operator=(const CMaskHashes&) = delete;

    // Any thread, without waiting: path is hashed, and again each time its file changes.
    void Watch(const QString& path);
    // Any thread: the hash in hex as last read; "" while unknown, or for a file that
    // cannot be read as a regular file.
    QByteArray Hash(const QString& path) const;
    // Returns once every file asked for or changed before the call has been read again:
    // for tests, which wait on this rather than on a time.
    void Flush();

    // The SHA-256 of a regular file's bytes in hex; "" when it is not one or cannot be
    // read. A FIFO or a device put in a mask's place would never end.
    static QByteArray HashFile(const QString& path);

private:
    void Rehash(const QString& path);

    QThread thread;
    QFileSystemWatcher* watcher = nullptr;  // lives on thread
    // Held only for a lookup or a store; the bench thread takes it at MASK rows.
    mutable CPiMutex mutex;
    QHash<QString, QByteArray> hashes;
};
