#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "controls/CPiMutex.h"
#include "platform/CLogQueue.h"

// A log file written by a thread of its own. The bench thread hands each line over
// through a CLogQueue and goes on at once: opening the file, writing it and syncing it
// happen on the writer's thread, so a slow disk, a full disk or a FIFO that nobody reads
// never holds up a valve write or a runner step. A line the queue cannot take is dropped,
// and the first drop is said on stderr.
//
// The file is opened without blocking (a FIFO with no reader refuses at once) and
// appended to. Every line is written with one call, so a reader never sees half of one.
//
// Open, Write, Sync and Close belong to one thread at a time (the producer); Flush and
// Dropped to any thread.
class CLogWriter {
public:
    enum class Folders { Existing, Make };

    // name says on stderr which log a message is about. capacity: see CLogQueue.
    CLogWriter(QByteArray name, std::size_t capacity);
    // Writes what is queued, then closes. Lines that a FIFO's reader does not take are
    // given up, so that closing the program never waits for a reader.
    ~CLogWriter();
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // Each is queued and returns false when the queue could not take it. Open closes the
    // file opened before; Folders::Make makes the missing folders of the path, readable by
    // the user only.
    bool Open(QByteArrayView path, Folders folders = Folders::Existing);
    // One whole line, its "\n" included.
    bool Write(QByteArrayView line);
    // The lines so far reach the disk (fsync) before the writer goes on.
    bool Sync();
    bool Close();

    // Waits until everything queued before the call has been written, or given up.
    void Flush() const;
    // Flush of every writer there is: tests read a log as the bench left it.
    static void FlushAll();
    // Lines dropped because the queue was full.
    std::uint64_t Dropped() const { return dropped.load(std::memory_order_relaxed); }
    // The first failure to open, write or sync the file since the last call, in words for
    // the operator; "" when there was none. Each is also said on stderr as it happens.
    QString TakeFailure();

private:
    enum Kind : std::uint32_t { kOpen, kOpenMakingFolders, kLine, kSync, kClose };

    bool Queue(Kind kind, QByteArrayView bytes);
    void Run();
    void Handle(std::uint32_t kind, QByteArrayView bytes);
    void OpenFile(QByteArrayView path, bool makeFolders);
    void CloseFile();
    void WriteLine(QByteArrayView line);
    // Waits until the file takes more; false when closing or the file is gone.
    bool WaitWritable();
    void Fail(const QString& text);
    void SayDrops();

    QByteArray name;
    CLogQueue queue;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> dropped{0};
    // Held only to note or take the text; the bench thread takes it at a run's end, and
    // a writer preempted while it holds it lends the bench thread's priority.
    CPiMutex failureMutex;
    QString failure;

    // The writer's thread only.
    int fd = -1;
    QByteArray path;
    bool writeFailed = false;  // said once for each file opened
    bool dropsSaid = false;

    std::thread thread;  // last: it starts once everything above exists
};
