#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

// Every timed action on the bench is armed here, with an absolute deadline on the
// monotonic clock, so a step's own work never lengthens the wait that follows it and
// errors do not add up over a long sequence. A deadline already past fires at once.
//
// All calls happen on the thread that owns the service (the bench thread); callbacks run
// there too. Tests drive CManualTimerService instead and never sleep.
//
// A service that cannot keep time says so instead of staying silent: a close after AUTO
// that is never armed leaves the shutter open on the sample.
class CTimerService {
public:
    using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;
    using TimerId = std::uint64_t;  // 0 is never a live timer
    using Callback = std::function<void()>;
    using FaultHandler = std::function<void(const QString& why)>;

    virtual ~CTimerService() = default;

    virtual TimePoint Now() const = 0;
    virtual TimerId ArmAt(TimePoint deadline, Callback callback) = 0;
    // Cancelling an id that has fired, was cancelled, or is 0 does nothing; a callback
    // may cancel any timer, its own included.
    virtual void Cancel(TimerId id) = 0;

    TimerId ArmAfter(Duration delay, Callback callback) {
        return ArmAt(Now() + delay, std::move(callback));
    }

    // Why the service could not be made ready, with the system's words; empty when it
    // keeps time. Nothing armed on a service with a fault ever fires.
    virtual QString Fault() const { return {}; }
    // Who hears, on the owning thread and from inside the failed call, that a deadline
    // could not be armed: what waits on it will not come.
    void SetFaultHandler(FaultHandler handler) { onFault = std::move(handler); }

protected:
    void ReportFault(const QString& why) {
        if (onFault) {
            onFault(why);
        }
    }

private:
    FaultHandler onFault;
};
