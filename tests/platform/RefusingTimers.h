#pragma once

#include <QString>
#include <atomic>

#include "platform/CTimerService.h"

// A timer service that fails the way the kernel's timers can. Made with a fault, it is one
// that could not be made at all. Otherwise it takes every deadline and fires none, until
// *refuse is set: from then on each arm fails and says so, as a timerfd_settime error
// would.
class RefusingTimers : public CTimerService {
public:
    explicit RefusingTimers(QString fault, const std::atomic<bool>* refuse = nullptr)
        : fault(std::move(fault)), refuse(refuse) {}

    TimePoint Now() const override { return Clock::now(); }
    TimerId ArmAt(TimePoint, Callback) override {
        if (refuse != nullptr && refuse->load()) {
            ReportFault(QStringLiteral("timerfd_settime: Invalid argument"));
            return 0;
        }
        return ++lastId;
    }
    void Cancel(TimerId) override {}
    QString Fault() const override { return fault; }

private:
    QString fault;
    const std::atomic<bool>* refuse;
    TimerId lastId = 0;
};
