/*
 * Pending timers live in reusable slots, while a binary min-heap orders the slots' indices and a
 * free list names the empty ones. Add fills a slot and sifts its index up; Remove and both TakeDue
 * overloads take entries out through TakeAt, which frees the slot and repairs the heap. Each used
 * slot records its heap position, so a cancel goes from id to heap entry without a search.
 * Callbacks are handed to the caller, not run here.
 */
#include "platform/CTimerQueue.h"

#include <QtGlobal>
#include <utility>

CTimerQueue::CTimerQueue(std::size_t capacity) {
    entries.reserve(capacity);
    freeSlots.reserve(capacity);
    heap.reserve(capacity);
}

// Ids grow with each arming, so comparing them on equal deadlines gives first-armed, first-fired
// order.
bool CTimerQueue::Before(std::uint32_t a, std::uint32_t b) const {
    const Slot& x = entries[a];
    const Slot& y = entries[b];
    return x.deadline != y.deadline ? x.deadline < y.deadline : x.id < y.id;
}

// Heap moves go through here so that heapAt stays true; Remove relies on it to find the entry.
void CTimerQueue::Place(std::size_t at, std::uint32_t slot) {
    heap[at] = slot;
    entries[slot].heapAt = std::uint32_t(at);
}

void CTimerQueue::SiftUp(std::size_t at) {
    const std::uint32_t slot = heap[at];
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        if (!Before(slot, heap[parent])) {
            break;
        }
        Place(at, heap[parent]);
        at = parent;
    }
    Place(at, slot);
}

void CTimerQueue::SiftDown(std::size_t at) {
    const std::uint32_t slot = heap[at];
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= heap.size()) {
            break;
        }
        if (child + 1 < heap.size() && Before(heap[child + 1], heap[child])) {
            ++child;
        }
        if (!Before(heap[child], slot)) {
            break;
        }
        Place(at, heap[child]);
        at = child;
    }
    Place(at, slot);
}

CTimerService::TimerId CTimerQueue::Add(CTimerService::TimePoint deadline,
                                        CTimerService::Callback cb) {
    std::uint32_t slot = 0;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        slot = std::uint32_t(entries.size());
        // The index must fit in the id's low 20 bits: 1048575 is the last that does, and a larger
        // one would spill into the sequence number.
        if (slot >= (1u << kSlotBits)) {
            qFatal("a million timers pending: a driver arms without end");
        }
        entries.emplace_back();
    }
    // The first arming, sequence 1 in slot 0, gets 1048576; if the second reuses slot 0, it gets
    // 2097152. No id is 0, which marks a free slot.
    const CTimerService::TimerId id = (nextSequence++ << kSlotBits) | slot;
    Slot& s = entries[slot];
    s.deadline = deadline;
    s.id = id;
    s.callback = std::move(cb);
    heap.push_back(slot);
    SiftUp(heap.size() - 1);
    return id;
}

CTimerService::Callback CTimerQueue::TakeAt(std::size_t at) {
    const std::uint32_t slot = heap[at];
    Slot& s = entries[slot];
    CTimerService::Callback callback = std::move(s.callback);
    s.callback = nullptr;
    s.id = 0;
    freeSlots.push_back(slot);
    const std::uint32_t last = heap.back();
    heap.pop_back();
    if (at < heap.size()) {
        Place(at, last);
        // The moved entry may come from another branch, so it can be later than the hole's
        // children or earlier than its parent. At most one of the two sifts moves it.
        SiftDown(at);
        SiftUp(entries[last].heapAt);
    }
    return callback;
}

void CTimerQueue::Remove(CTimerService::TimerId id) {
    const std::size_t slot = std::size_t(id & ((1u << kSlotBits) - 1));
    // Zero needs its own test, because it would match a free slot's id.
    if (id == 0 || slot >= entries.size() || entries[slot].id != id) {
        return;
    }
    // Destroyed here, not left in the slot: what it holds goes with the cancel.
    [[maybe_unused]] const CTimerService::Callback dropped = TakeAt(entries[slot].heapAt);
}

std::optional<CTimerService::TimePoint> CTimerQueue::Earliest() const {
    if (heap.empty()) {
        return std::nullopt;
    }
    return entries[heap.front()].deadline;
}

std::size_t CTimerQueue::FindEarliest(CTimerService::TimerId armedBefore) const {
    // The timers armed since are few (what the callbacks of one wake-up arm), so the walk
    // stops at the first older timer on each path from the top: its subtree is later.
    std::size_t best = heap.size();
    std::uint32_t stack[64];
    std::size_t depth = 0;
    if (!heap.empty()) {
        stack[depth++] = 0;
    }
    while (depth > 0) {
        const std::size_t at = stack[--depth];
        // Nothing below this position can be earlier than it, so the whole subtree is skipped.
        if (best != heap.size() && !Before(heap[at], heap[best])) {
            continue;
        }
        if (entries[heap[at]].id < armedBefore) {
            best = at;
            continue;
        }
        for (const std::size_t child : {2 * at + 1, 2 * at + 2}) {
            if (child < heap.size() && depth < std::size(stack)) {
                stack[depth++] = std::uint32_t(child);
            }
        }
    }
    return best;
}

std::optional<CTimerService::TimePoint> CTimerQueue::Earliest(
    CTimerService::TimerId armedBefore) const {
    const std::size_t at = FindEarliest(armedBefore);
    if (at == heap.size()) {
        return std::nullopt;
    }
    return entries[heap[at]].deadline;
}

std::optional<CTimerService::Callback> CTimerQueue::TakeDue(CTimerService::TimePoint now) {
    if (heap.empty() || entries[heap.front()].deadline > now) {
        return std::nullopt;
    }
    return TakeAt(0);
}

std::optional<CTimerService::Callback> CTimerQueue::TakeDue(CTimerService::TimePoint now,
                                                            CTimerService::TimerId armedBefore) {
    const std::size_t at = FindEarliest(armedBefore);
    // A deadline equal to now counts as due.
    if (at == heap.size() || entries[heap[at]].deadline > now) {
        return std::nullopt;
    }
    return TakeAt(at);
}

void CTimerQueue::Clear() {
    for (Slot& s : entries) {
        s.callback = nullptr;
        s.id = 0;
    }
    freeSlots.clear();
    // Three entries are pushed as 2, 1, 0, so slot 0 is reused first. The sequence number carries
    // on, which keeps ids from before the clear stale.
    for (std::uint32_t slot = std::uint32_t(entries.size()); slot-- > 0;) {
        freeSlots.push_back(slot);
    }
    heap.clear();
}
