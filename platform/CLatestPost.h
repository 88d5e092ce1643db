#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/CWakeNotifier.h"

// Hands the newest of a stream of values from any thread to the thread that made this
// object, without a lock on either side: Post swaps the value into an atomic slot and
// wakes the owner, whose event loop takes whatever is newest. A value the owner has not
// taken when the next one comes is dropped, which is right for what a screen shows: only
// the newest frame or row matters, and a busy window catches up at once.
template <typename T>
class CLatestPost {
public:
    // onTake runs on the owner's thread with each value it takes.
    explicit CLatestPost(std::function<void(T&)> onTake)
        : take(std::move(onTake)), wake([this] { Deliver(); }) {}
    ~CLatestPost() { delete slot.exchange(nullptr); }
    CLatestPost(const CLatestPost&) = delete;
    CLatestPost& operator=(const CLatestPost&) = delete;

    // Any thread, never waits.
    void Post(T value) {
        delete slot.exchange(new T(std::move(value)), std::memory_order_acq_rel);
        wake.Wake();
    }

private:
    void Deliver() {
        const std::unique_ptr<T> value(slot.exchange(nullptr, std::memory_order_acq_rel));
        if (value != nullptr) {
            take(*value);
        }
    }

    std::atomic<T*> slot = nullptr;
    std::function<void(T&)> take;
    CWakeNotifier wake;
};
