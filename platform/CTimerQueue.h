#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/CTimerService.h"

// The pending deadlines of a timer service, earliest first; timers with the same
// deadline fire in the order they were armed.
//
// A binary heap over entries that are reused: arming, cancelling and firing allocate
// nothing once as many timers have been pending at a time as there will ever be (the
// capacity given covers the bench's drivers), so a step never waits on the allocator.
// A callback small enough for std::function's own buffer (a lambda holding `this` and a
// word or so) is kept without an allocation too.
class CTimerQueue {
public:
    explicit CTimerQueue(std::size_t capacity = 64);

    CTimerService::TimerId Add(CTimerService::TimePoint deadline, CTimerService::Callback cb);
    void Remove(CTimerService::TimerId id);
    std::optional<CTimerService::TimePoint> Earliest() const;
    // The earliest deadline among the timers armed before NextId() read armedBefore.
    std::optional<CTimerService::TimePoint> Earliest(CTimerService::TimerId armedBefore) const;
    // Takes out the earliest timer if it is due at `now`.
    std::optional<CTimerService::Callback> TakeDue(CTimerService::TimePoint now);
    // The same, among the timers armed before NextId() read armedBefore.
    std::optional<CTimerService::Callback> TakeDue(CTimerService::TimePoint now,
                                                   CTimerService::TimerId armedBefore);
    // Above every id armed so far and at most every id armed later.
    CTimerService::TimerId NextId() const { return nextSequence << kSlotBits; }
    bool Empty() const { return heap.empty(); }
    void Clear();

private:
    // An id is the arming's sequence number above its slot's index: ids grow in the
    // order of arming, and a stale id (fired, cancelled, its slot reused) never matches.
    static constexpr int kSlotBits = 20;

    struct Slot {
        CTimerService::TimePoint deadline;
        CTimerService::TimerId id = 0;  // 0: free
        std::uint32_t heapAt = 0;
        CTimerService::Callback callback;
    };

    bool Before(std::uint32_t a, std::uint32_t b) const;
    void Place(std::size_t at, std::uint32_t slot);
    void SiftUp(std::size_t at);
    void SiftDown(std::size_t at);
    CTimerService::Callback TakeAt(std::size_t at);
    // The heap position of the earliest timer armed before armedBefore; heap.size() if none.
    std::size_t FindEarliest(CTimerService::TimerId armedBefore) const;

    std::vector<Slot> entries;
    std::vector<std::uint32_t> freeSlots;
    std::vector<std::uint32_t> heap;  // slot indices
    CTimerService::TimerId nextSequence = 1;
};
