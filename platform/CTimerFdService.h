#pragma once

#include <QObject>
#include <optional>

#include "platform/CTimerQueue.h"
#include "platform/CTimerService.h"

class QSocketNotifier;

// The bench's real timer: one timerfd (CLOCK_MONOTONIC, absolute deadlines) watched by the
// owning thread's event loop. QTimer counts whole milliseconds and drifts when re-armed;
// this wakes within microseconds of the deadline, and the device write follows at once on
// the same thread.
//
// With a lead, the timerfd goes off that much before the deadline, and the thread sleeps
// the rest with clock_nanosleep to the deadline itself: the way through the event loop is
// then taken before the deadline, at the price of a second wake-up per deadline. On the
// bench's own epoll loop that way is a few µs, which the lead does not buy back in
// lateness (runner_bench measures both side by side), so the bench wakes once, at the
// deadline. A callback never runs before its deadline.
class CTimerFdService : public QObject, public CTimerService {
    Q_OBJECT
public:
    // What runner_bench measured against the default of none: once worth it, through
    // glib's poll over every descriptor.
    static constexpr std::chrono::microseconds kLead{300};

    // Create it on the thread whose event loop is to run the callbacks.
    explicit CTimerFdService(std::chrono::nanoseconds lead = std::chrono::nanoseconds(0),
                             QObject* parent = nullptr);
    ~CTimerFdService() override;

    bool Valid() const { return fd >= 0; }
    TimePoint Now() const override { return Clock::now(); }
    TimerId ArmAt(TimePoint deadline, Callback callback) override;
    void Cancel(TimerId id) override;
    QString Fault() const override { return createFault; }
    // On the owning thread; for the benchmark that weighs a lead against none.
    void SetLead(std::chrono::nanoseconds to);
    std::chrono::nanoseconds Lead() const { return lead; }

private:
    void OnExpired();
    void Rearm();

    std::chrono::nanoseconds lead;
    // The expiry the timerfd holds, so that an arm or cancel behind the earliest deadline
    // costs no system call; nullopt when it holds none.
    std::optional<TimePoint> armedFor;
    // It went off (or its lead changed) since it was last set: it must be set again.
    bool expired = false;
    int fd = -1;
    QString createFault;
    QSocketNotifier* notifier = nullptr;
    CTimerQueue queue;
    bool dispatching = false;
};
