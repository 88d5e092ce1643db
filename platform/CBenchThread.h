#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>

#include "controls/CPiMutex.h"

class CTimerService;

// The one thread on which every device operation runs: the serial ports, the lamp,
// pressure and valve drivers and their timers, the runner's steps and the foot-switch
// samples. Operations run one at a time in the order they were posted, so the drivers
// need no locks, and no timed step waits for the window.
class CBenchThread : public QThread {
    Q_OBJECT
public:
    // Makes the thread's timer service, on the thread; a timerfd service when not given.
    using TimerMaker = std::function<std::unique_ptr<CTimerService>()>;

    explicit CBenchThread(TimerMaker makeTimers = {}, QObject* parent = nullptr);
    ~CBenchThread() override;

    // Starts the thread and returns once its timer service exists: true then. A bench
    // with no timer would never close a shutter after AUTO, so when the service reports
    // a fault the thread ends at once, runs nothing posted, and Start returns false with
    // the cause in TimerFault().
    bool Start();
    // Runs fn on the bench thread, after everything posted before it. Never waits.
    void Post(std::function<void()> fn);
    // Runs fn on the bench thread and waits for it; true once it ran. fn is dropped, and
    // Call returns false at once, when the thread is not running, or when it stops before
    // fn's turn comes (a Stop from another thread): a teardown never waits for a thread
    // that has ended. Only for start-up and teardown, when no run is active; a button
    // handler must Post instead.
    bool Call(const std::function<void()>& fn);
    // Ends the event loop after what was posted so far, and joins the thread. A Call from
    // another thread still waiting then returns without running its fn.
    void Stop();

    // Valid once Start() has returned; use only on the bench thread.
    CTimerService& Timers();
    // How the requests for real-time scheduling and locked memory went, for the operator's
    // information.
    QString SchedulingNote() const { return schedulingNote; }
    // Why the last Start found no timer service; empty when it did. Valid once Start()
    // has returned.
    QString TimerFault() const { return timerFault; }
    bool IsCurrent() const { return QThread::currentThread() == this; }

protected:
    void run() override;

private:
    // A posted function; a Call's also has the caller's wait, which must end whether the
    // function runs or is dropped.
    struct Request {
        std::function<void()> fn;
        std::binary_semaphore* done = nullptr;
    };

    void RunPosted();
    void Wake();

    TimerMaker makeTimers;
    QObject* context;  // lives on the bench thread, for the whole life of this object
    std::atomic<CTimerService*> timers = nullptr;
    std::binary_semaphore ready{0};
    QString schedulingNote;
    QString dispatcherNote;
    QString timerFault;
    // Requests wait here, and an eventfd wakes the bench's event loop for them. The hand-
    // over is a mutex, which ThreadSanitizer sees through (it cannot see through Qt's own
    // event queue), and one that lends the real-time bench thread's priority to a window
    // thread preempted while it posts.
    CPiMutex postedMutex;
    std::deque<Request> posted;
    // Under postedMutex: the thread is there to run a Call, from just before Start returns
    // until the thread is about to end.
    bool takesCalls = false;
    int wakeFd = -1;
};
