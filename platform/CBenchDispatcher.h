#pragma once

#include <QAbstractEventDispatcher>
#include <QString>
#include <atomic>
#include <chrono>
#include <vector>

// The bench thread's event loop: one epoll set of just the descriptors its notifiers watch
// (the request queue, the timerfd, the serial links), so that a turn is one epoll_wait
// and the kernel does not poll every tty at every step as glib's poll() over the whole
// set did. Qt's posted events and timers keep working, so QSerialPort and the drivers'
// queued signals live on it unchanged.
//
// Set it on a thread before the thread starts (QThread::setEventDispatcher); the thread
// owns and deletes it when it ends.
class CBenchDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit CBenchDispatcher(QObject* parent = nullptr);
    ~CBenchDispatcher() override;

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
    using Clock = std::chrono::steady_clock;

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
    // Milliseconds until the next Qt timer is due, -1 when there is none.
    int TimerWaitMs(Clock::time_point now) const;
    bool FireDueTimers();

    int epollFd = -1;
    int wakeFd = -1;
    QString fault;
    std::atomic<bool> wakePending = false;
    std::atomic<bool> interrupted = false;
    // Events posted before the loop first turned woke no one.
    bool sentPostedOnce = false;
    std::vector<Watch> watches;
    std::vector<Timer> timers;
};
