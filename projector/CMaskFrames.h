#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <mutex>

// The masks as the projector puts them on the device, prepared before a step asks for
// them: decoded, cut to the screen and in a form the window copies as it is. A mask is
// read on a worker thread of its own when it is registered (or when a step first asks for
// it), never in a step and never on the window thread; a file rewritten on disk is read
// again. With no screen chosen nothing is read at all.
class CMaskFrames : public QObject {
    Q_OBJECT
public:
    struct Frame {
        QString path;
        // The picture for the screen, or null when the file gave none. A mask of two
        // colours stays one bit a pixel (a 32nd of the memory of a full frame); any other
        // becomes 32-bit RGB, transparent parts black. One larger than the screen keeps
        // its centre.
        QImage image;
        QSize maskSize;  // as the file holds it
        bool cropped = false;
        QString error;  // why the file gave no picture
        // The file as it was read.
        QDateTime modified;
        qint64 bytes = -1;
    };
    using FramePtr = std::shared_ptr<const Frame>;

    // What the prepared frames may take together. Beyond it the least recently shown go,
    // and are read again when a step asks for them (late).
    static constexpr qint64 kDefaultBudget = qint64(1) << 30;

    explicit CMaskFrames(qint64 budgetBytes = kDefaultBudget, QObject* parent = nullptr);
    ~CMaskFrames() override;

    // Window thread. The screen's size in device pixels; every frame is prepared anew for
    // it. An empty size drops every frame and prepares nothing.
    void SetScreenSize(const QSize& deviceSize);
    // Window thread: prepares path on the worker, unless its file is as it was read.
    void Prepare(const QString& path);
    // Any thread, never waits beyond a look-up: the frame of path, or null while it is not
    // prepared.
    FramePtr Find(const QString& path) const;
    // Until every preparation asked for so far has finished (tests, the benchmark).
    void WaitForPrepared();
    qint64 BytesUsed() const;

    // How the worker thread runs, as it read itself back the last time it read a mask:
    // the policy (SCHED_IDLE) and the nice value; policy -1 before its first mask.
    struct Scheduling {
        int policy = -1;
        int nice = 0;
    };
    Scheduling WorkerScheduling() const;

    // The frame of the file at path for a screen of that size in device pixels.
    static Frame Decode(const QString& path, const QSize& screen);

signals:
    // From the worker thread, once the frame of path is ready (a picture or an error).
    void prepared(const QString& path);

private:
    struct Entry {
        FramePtr frame;
        quint64 used = 0;
    };

    // On the worker: it reads masks only on a core the bench and the window leave free.
    void KeepWorkerIdle();
    void Schedule(const QString& path, bool changedOnDisk);
    void Read(const QString& path, quint64 forGeneration, bool changedOnDisk);
    void Insert(const FramePtr& frame);
    void Watch(const QString& path);
    void OnFileChanged(const QString& path);

    QThreadPool worker;
    QFileSystemWatcher watcher;
    QSet<QString> watched;  // window thread
    std::atomic<bool> closing = false;
    std::atomic<Scheduling> workerScheduling{};

    mutable std::mutex mutex;  // held for look-ups and inserts only, never while reading
    mutable QHash<QString, Entry> frames;  // a look-up notes when the frame was last used
    QSize screen;
    quint64 generation = 0;
    mutable quint64 tick = 0;
    qint64 budget;
    qint64 used = 0;
    bool overBudgetTold = false;
};
