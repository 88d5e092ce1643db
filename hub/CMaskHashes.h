#pragma once

#include <sys/types.h>
#include <time.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "controls/CPiMutex.h"

// The SHA-256 of each mask file in the store, kept as the file changes, so that the
// record can say which picture a sample was exposed through: a mask edited between two
// runs keeps its name. The files are read on a thread of their own, never on the bench
// thread, whose steps must not wait for a disk; their folders are watched (inotify), so
// that a file an editor saves by renaming a new one over it is read again too.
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
    // Returns once every file asked for, and every change the system has told of, before
    // the call has been read again: for tests, which wait on this rather than on a time.
    void Flush();
    // Who hears, on the hasher's thread and after its new hash, of a watched file that was
    // written and closed, moved in over its name or made readable: a file that may have
    // come back. Replacing it (with none, before whoever hears goes) waits for a call
    // under way.
    using FileHandler = std::function<void(const QString& path)>;
    void OnFileBack(FileHandler handler);

    // The SHA-256 of a regular file's bytes in hex; "" when it is not one or cannot be
    // read. A FIFO or a device put in a mask's place would never end.
    static QByteArray HashFile(const QString& path);

private:
    void Run();
    void Wake();
    // The hasher's thread only.
    void Rehash(const QString& path);
    // A file asked for again whose hash is known and whose stamp has not moved since: a
    // LOAD names every mask of the list again, and reading 2,048 unchanged files each time
    // would double its cost. A change the system tells of is always read again.
    bool Unchanged(const QString& path) const;
    void ReadChanges();
    // What identifies a file's content without reading it: which file, its size and the
    // times a write or a chmod moves.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };
    static QByteArray HashFile(const QString& path, Stamp* stamp);

    int wakeFd = -1;
    int watchFd = -1;
    // What the other threads ask, under requestMutex.
    std::mutex requestMutex;
    std::condition_variable flushed;
    QStringList asked;
    std::uint64_t flushAsked = 0;
    std::uint64_t flushDone = 0;
    bool stopping = false;
    // Held only for a lookup or a store; the bench thread takes it at MASK rows.
    mutable CPiMutex mutex;
    QHash<QString, QByteArray> hashes;
    // The hasher's thread only: each watched folder by its watch, and the files in it.
    QHash<int, QString> folders;
    QHash<QString, QStringList> filesIn;
    QHash<QString, Stamp> stamps;
    // Held while the handler runs, so that it is never called once replaced.
    std::mutex handlerMutex;
    FileHandler fileBack;
    std::thread thread;  // last: it starts once everything above exists
};
