/*
 * Keeps the latest snapshot and a version count under one mutex. A waiter passes the version it
 * last saw and sleeps until the count differs, so a change made between its read and its wait is
 * not missed.
 */
#include "remote/CRemoteState.h"

#include <mutex>

void CRemoteState::Publish(const Snapshot& next) {
    {
        const std::lock_guard guard(mutex);
        // An equal snapshot leaves the version alone, so publishing an unchanged state wakes
        // nobody.
        if (snapshot == next) {
            return;
        }
        snapshot = next;
        ++version;
    }
    changed.notify_all();
}

CRemoteState::Snapshot CRemoteState::Read() {
    const std::lock_guard guard(mutex);
    return snapshot;
}

std::uint64_t CRemoteState::Version() {
    const std::lock_guard guard(mutex);
    return version;
}

void CRemoteState::Wait(std::uint64_t seen, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, wait, [&] { return version != seen || stopped; });
}

void CRemoteState::Touch() {
    {
        const std::lock_guard guard(mutex);
        ++version;
    }
    changed.notify_all();
}

void CRemoteState::Stop() {
    {
        const std::lock_guard guard(mutex);
        stopped = true;
    }
    changed.notify_all();
}

bool CRemoteState::Stopped() {
    const std::lock_guard guard(mutex);
    return stopped;
}
