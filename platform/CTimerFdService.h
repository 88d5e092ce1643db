#pragma once

#include <QObject>

#include "platform/CTimerQueue.h"
#include "platform/CTimerService.h"

class QSocketNotifier;

// The bench's real timer: one timerfd (CLOCK_MONOTONIC, absolute deadlines) watched by the
// owning thread's event loop. QTimer counts whole milliseconds and drifts when re-armed;
// this wakes within microseconds of the deadline, and the device write follows at once on
// the same thread.
//
// The timerfd goes off kLead before the deadline, and the thread sleeps the rest with
// clock_nanosleep to the deadline itself: the way through the event loop and its notifier
// is then taken before the deadline, and the step starts as a plain real-time sleeper
// wakes. A callback never runs before its deadline.
class CTimerFdService : public QObject, public CTimerService {
    Q_OBJECT
public:
    // Create it on the thread whose event loop is to run the callbacks.
    // Longer than nearly every wake-up through the event loop on a loaded machine, short
    // enough that a request or a serial reply waits for it unnoticed.
    static constexpr std::chrono::microseconds kLead{300};

    explicit CTimerFdService(QObject* parent = nullptr);
    ~CTimerFdService() override;

    bool Valid() const { return fd >= 0; }
    TimePoint Now() const override { return Clock::now(); }
    TimerId ArmAt(TimePoint deadline, Callback callback) override;
    void Cancel(TimerId id) override;
    QString Fault() const override { return createFault; }

private:
    void OnExpired();
    void Rearm();

    int fd = -1;
    QString createFault;
    QSocketNotifier* notifier = nullptr;
    CTimerQueue queue;
    bool dispatching = false;
};
