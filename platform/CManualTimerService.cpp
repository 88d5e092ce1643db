/*
 * Runs due callbacks inside AdvanceTo, on the caller's thread, moving the clock from deadline to
 * deadline.
 */
#include "platform/CManualTimerService.h"

CTimerService::TimerId CManualTimerService::ArmAt(TimePoint deadline, Callback callback) {
    return queue.Add(deadline, std::move(callback));
}

void CManualTimerService::Cancel(TimerId id) {
    queue.Remove(id);
}

void CManualTimerService::Advance(Duration by) {
    AdvanceTo(now + by);
}

void CManualTimerService::AdvanceTo(TimePoint until) {
    // Asked afresh each round, so a timer armed by a callback for no later than until fires in
    // this call too.
    while (const auto earliest = queue.Earliest()) {
        if (*earliest > until) {
            break;
        }
        // A deadline in the past fires at once, reading the present time.
        now = std::max(now, *earliest);
        if (auto callback = queue.TakeDue(now)) {
            (*callback)();
        }
    }
    now = std::max(now, until);
}
