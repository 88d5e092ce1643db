#pragma once

#include <map>
#include <optional>
#include <utility>

#include "platform/CTimerService.h"

// The pending deadlines of a timer service, earliest first; timers with the same
// deadline fire in the order they were armed.
class CTimerQueue {
public:
    CTimerService::TimerId Add(CTimerService::TimePoint deadline, CTimerService::Callback cb);
    void Remove(CTimerService::TimerId id);
    std::optional<CTimerService::TimePoint> Earliest() const;
    // The earliest deadline among the timers armed before the one that got id armedBefore.
    std::optional<CTimerService::TimePoint> Earliest(CTimerService::TimerId armedBefore) const;
    // Takes out the earliest timer if it is due at `now`.
    std::optional<CTimerService::Callback> TakeDue(CTimerService::TimePoint now);
    // The same, among the timers armed before the one that got id `armedBefore`.
    std::optional<CTimerService::Callback> TakeDue(CTimerService::TimePoint now,
                                                   CTimerService::TimerId armedBefore);
    // The id the next Add() returns.
    CTimerService::TimerId NextId() const { return nextId; }
    bool Empty() const { return byDeadline.empty(); }
    void Clear();

private:
    using Key = std::pair<CTimerService::TimePoint, CTimerService::TimerId>;
    std::map<Key, CTimerService::Callback> byDeadline;
    std::map<CTimerService::TimerId, CTimerService::TimePoint> deadlineOf;
    CTimerService::TimerId nextId = 1;
};
