#pragma once

#include "platform/CTimerQueue.h"
#include "platform/CTimerService.h"

// A timer service whose clock moves only when a test says so. Advance() fires every
// timer that falls due on the way, in deadline order, with Now() reading each timer's
// own deadline while its callback runs.
class CManualTimerService : public CTimerService {
public:
    TimePoint Now() const override { return now; }
    TimerId ArmAt(TimePoint deadline, Callback callback) override;
    void Cancel(TimerId id) override;

    void Advance(Duration by);
    void AdvanceTo(TimePoint until);
    bool Idle() const { return queue.Empty(); }
    // The earliest pending deadline, if any.
    std::optional<TimePoint> NextDeadline() const { return queue.Earliest(); }

private:
    TimePoint now{std::chrono::seconds(1000)};
    CTimerQueue queue;
};
