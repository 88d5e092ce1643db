#pragma once

#include <array>
#include <atomic>
#include <functional>

#include "platform/CWakeNotifier.h"

// Hands the newest of a stream of values from one thread (the bench thread) to the thread
// that made this object (the window), with neither a lock nor an allocation: three
// buffers, one the poster fills, one the owner reads, and one between them that an atomic
// exchange trades. Post fills its buffer, trades it for the one between and wakes the
// owner, whose event loop takes whatever is newest. A value the owner has not taken when
// the next one comes is dropped, which is right for what a screen shows: only the newest
// frame or row matters, and a busy window catches up at once.
//
// A lock (Qt's event queue, or malloc's arena freed into from the other thread) held by a
// preempted window thread would hold up the real-time step that posts; this never does.
template <typename T>
class CLatestPost {
public:
    // onTake runs on the owner's thread with each value it takes.
    explicit CLatestPost(std::function<void(T&)> onTake)
        : take(std::move(onTake)), wake([this] { Deliver(); }) {}
    CLatestPost(const CLatestPost&) = delete;
    CLatestPost& operator=(const CLatestPost&) = delete;

    // One thread at a time; never waits.
    void Post(T value) {
        buffers[filled] = std::move(value);
        filled = between.exchange(filled | kFresh, std::memory_order_acq_rel) & kIndex;
        wake.Wake();
    }

private:
    static constexpr unsigned kIndex = 3;
    static constexpr unsigned kFresh = 4;

    void Deliver() {
        if ((between.load(std::memory_order_acquire) & kFresh) == 0) {
            return;
        }
        read = between.exchange(read, std::memory_order_acq_rel) & kIndex;
        take(buffers[read]);
    }

    std::array<T, 3> buffers{};
    unsigned filled = 0;                // the poster's
    std::atomic<unsigned> between = 1;  // with kFresh while it holds a value not taken
    unsigned read = 2;                  // the owner's
    std::function<void(T&)> take;
    CWakeNotifier wake;
};
