#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/CLogQueue.h"

// A log file written by a thread of its own. The bench thread hands each line over
// through a CLogQueue and goes on at once: opening the file, writing it and syncing it
// happen on the writer's thread, so a slow disk, a full disk or a FIFO that nobody reads
// never holds up a valve write or a runner step. A line the queue cannot take is dropped,
// and the first drop is said on stderr. A line may go over as raw values that the
// writer's formatter makes into its text, so that the bench thread does not format it.
//
// The path is a regular file, appended to, or a FIFO that a live view reads; anything
// else (a disk, a terminal, a symlink at the last component, a file of /proc or /sys) is
// refused before a byte goes to it, since a log path in bench.conf or the environment is
// easily one letter off the device it meant. The file is opened without blocking (a FIFO
// with no reader refuses at once). A line is in the file whole or not at all: a full disk
// that takes half of one gets it cut back off, and the line after starts on a fresh line,
// so that jq reads the day's record whole once there is room again.
//
// Open, Write, Sync and Close belong to one thread at a time (the producer); Flush and
// Dropped to any thread.
class CLogWriter {
public:
    enum class Folders { Existing, Make };

    // Hears each failure, in words for the operator, on the writer's thread as it
    // happens; each is said on stderr as well.
    using FailureReport = std::function<void(const QString& text)>;
    // The write(2) the lines go through; a test gives a disk that fills.
    using WriteCall = std::function<ssize_t(int fd, const void* bytes, std::size_t size)>;
    // Turns the bytes of a WriteRaw into their line, "\n" included, appended to line: on
    // the writer's thread, so that the producer only copies values.
    using Formatter = std::function<void(QByteArrayView raw, std::string& line)>;
    // Hears each line, without its "\n", on the writer's thread in the order of the file.
    using LineListener = std::function<void(const std::string& line)>;

    // name says on stderr which log a message is about. capacity: see CLogQueue.
    CLogWriter(QByteArray name, std::size_t capacity, FailureReport report = {},
               WriteCall write = {}, Formatter format = {});
    // Writes what is queued, then closes. Lines that a FIFO's reader does not take are
    // given up, so that closing the program never waits for a reader.
    ~CLogWriter();
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // Each is queued and returns false when the queue could not take it. Open closes the
    // file opened before; Folders::Make makes the missing folders of the path, readable by
    // the user only, and warns once when the file's own folder is open to other accounts.
    bool Open(QByteArrayView path, Folders folders = Folders::Existing);
    // One whole line, its "\n" included.
    bool Write(QByteArrayView line);
    // A line as raw values for the formatter, given in parts (see CLogQueue::PushParts).
    bool WriteRaw(std::initializer_list<QByteArrayView> parts);
    // The lines so far reach the disk (fsync) before the writer goes on.
    bool Sync();
    bool Close();

    // Waits until everything queued before the call has been written, or given up.
    void Flush() const;
    // Flush, for at most limit: the program's end waits for its last lines, but not for a
    // disk that takes nothing. False when lines were still waiting at the limit.
    bool Drain(std::chrono::milliseconds limit) const;
    // Flush of every writer there is: tests read a log as the bench left it.
    static void FlushAll();
    // Who hears the lines from now on (any thread); an empty one stops them. Each line
    // the writer takes from the queue is heard, whether the file could take it or not; a
    // line dropped from a full queue is not. A listener only copies: the file waits.
    void OnLine(LineListener listener);
    // Lines dropped because the queue was full.
    std::uint64_t Dropped() const { return dropped.load(std::memory_order_relaxed); }

private:
    enum Kind : std::uint32_t { kOpen, kOpenMakingFolders, kLine, kRaw, kSync, kClose };

    bool Queue(Kind kind, std::initializer_list<QByteArrayView> parts);
    // The line to the file, and to the listener.
    void TakeLine(QByteArrayView line);
    void Run();
    void Handle(std::uint32_t kind, QByteArrayView bytes);
    void OpenFile(QByteArrayView path, bool makeFolders);
    // Opens path for appending, or says why not; true when fd is open.
    bool OpenChecked();
    bool MakeFolders();
    void CloseFile();
    void WriteLine(QByteArrayView line);
    // Writes all of bytes; false, with the cause in *error, when the file took only part.
    bool WriteAll(QByteArrayView bytes, qsizetype* written, int* error);
    // Cuts a line the file took only part of back off; false when it stays.
    bool TakeBack(qsizetype written);
    // Waits until the file takes more; false when closing or the file is gone.
    bool WaitWritable();
    void Fail(const QString& text);
    // Fail, unless the same text was said for the file opened before.
    void FailOpening(const QString& text);
    void SayDrops();

    QByteArray name;
    const FailureReport report;
    const WriteCall write;
    const Formatter format;
    CLogQueue queue;
    std::mutex listenerMutex;  // held while a line is heard, so that OnLine({}) ends them
    LineListener listener;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> dropped{0};

    // The writer's thread only.
    int fd = -1;
    bool regular = false;
    QByteArray path;
    QString openFailure;       // the last open's refusal, not said again for the next
    bool writeFailed = false;  // said once for each file opened
    // The file ends in part of a line that could not be taken back: the next line starts
    // on a line of its own.
    bool midLine = false;
    bool folderWarned = false;
    bool dropsSaid = false;
    std::string formatted;  // kept, so that a line allocates nothing
    std::string heard;      // the line as the listener hears it

    std::thread thread;  // last: it starts once everything above exists
};
