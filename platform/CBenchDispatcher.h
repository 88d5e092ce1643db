#pragma once

#include <QAbstractEventDispatcher>
#include <QString>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

struct epoll_event;

// The bench thread's event loop: one epoll set of just the descriptors its notifiers watch
// (the request queue, the serial links), so that a turn is one epoll wait
// and the kernel does not poll every tty at every step as glib's poll() over the whole
// set did. Qt's posted events and timers keep working, so QSerialPort and the drivers'
// queued signals live on it unchanged.
//
// The bench's timer service hands its earliest deadline to the loop, which waits for it in
// the same epoll_pwait2 that waits for the descriptors: a step wakes with one system call
// and sets no timerfd. Where the kernel has no epoll_pwait2 the service keeps its timerfd.
//
// Set it on a thread before the thread starts (QThread::setEventDispatcher); the thread
// owns and deletes it when it ends.
class CBenchDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    // What the loop waits for besides the descriptors: one timer service's next wake-up.
    class DeadlineClient {
    public:
        // When the loop is to wake for the client next; nullopt while nothing is armed.
        // Read at every turn, just before the wait.
        virtual std::optional<Clock::time_point> WakeAt() const = 0;
        // On the loop's thread, once WakeAt() has been reached, after the descriptors of
        // the same turn.
        virtual void Expired() = 0;

    protected:
        ~DeadlineClient() = default;
    };

    // waitForDeadlines false: the loop takes no client, as on a kernel without epoll_pwait2.
    explicit CBenchDispatcher(QObject* parent = nullptr, bool waitForDeadlines = true);
    ~CBenchDispatcher() override;

    // The calling thread's event dispatcher when it is a bench dispatcher; nullptr otherwise.
    static CBenchDispatcher* OfCurrentThread();
    // On the loop's thread. False when the loop cannot wait for a deadline or another client
    // has it: the client then keeps its own timer.
    bool AttachDeadlines(DeadlineClient* client);
    void DetachDeadlines(const DeadlineClient* client);

    // Why the epoll set or its wake-up could not be made, with the system's words; empty
    // when the dispatcher works. One with a fault must not be set on a thread.
    QString Fault() const { return fault; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    // Any thread; one write at most until the loop has turned.
    void wakeUp() override;
    void interrupt() override;

private:
    // The notifiers of one descriptor, by type.
    struct Watch {
        int fd = -1;
        QSocketNotifier* notifiers[3] = {};  // QSocketNotifier::Read, Write, Exception
    };
    struct Timer {
        int id = 0;
        std::chrono::milliseconds interval{0};
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        Clock::time_point due;
    };

    Watch* WatchOf(int fd);
    void UpdateEpoll(const Watch& watch, bool added);
    void Activate(int fd, int type);
    // When the next Qt timer is due, nullopt when there is none.
    std::optional<Clock::time_point> EarliestTimer() const;
    // Waits for readiness until `until` (for ever when nullopt); the number of ready events.
    int Wait(epoll_event* ready, int size, std::optional<Clock::time_point> until);
    bool FireDueTimers();

    int epollFd = -1;
    // The kernel has epoll_pwait2, which waits to the nanosecond.
    bool finePwait = false;
    DeadlineClient* deadlines = nullptr;
    int wakeFd = -1;
    QString fault;
    std::atomic<bool> wakePending = false;
    std::atomic<bool> interrupted = false;
    // Events posted before the loop first turned woke no one.
    bool sentPostedOnce = false;
    std::vector<Watch> watches;
    std::vector<Timer> timers;
};
