#include "platform/CLogQueue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

namespace {

constexpr std::size_t kMinCapacity = 4096;

}  // namespace

CLogQueue::CLogQueue(std::size_t capacity)
    : ring(std::bit_ceil(std::max(capacity, kMinCapacity))), mask(ring.size() - 1) {}

bool CLogQueue::PushParts(std::uint32_t kind, std::initializer_list<QByteArrayView> parts,
                          std::size_t keepFree) {
    std::size_t size = 0;
    for (const QByteArrayView part : parts) {
        size += static_cast<std::size_t>(part.size());
    }
    if (size > ring.size()) {
        return false;
    }
    const std::size_t need = Footprint(size);
    std::uint64_t h = head.load(std::memory_order_relaxed);
    const std::uint64_t used = h - tail.load(std::memory_order_acquire);
    // A record is kept in one piece, so the consumer writes it with one call: one that
    // would run past the end of the ring starts again at its beginning, after a pad.
    const std::size_t toEnd = ring.size() - (h & mask);
    const std::size_t pad = toEnd < need ? toEnd : 0;
    if (used + pad + need + keepFree > ring.size()) {
        return false;
    }
    if (pad != 0) {
        PutHeader(h, {static_cast<std::uint32_t>(pad - kHeaderSize), kPad});
        h += pad;
    }
    PutHeader(h, {static_cast<std::uint32_t>(size), kind});
    char* at = &ring[(h & mask) + kHeaderSize];
    for (const QByteArrayView part : parts) {
        if (!part.isEmpty()) {
            std::memcpy(at, part.data(), static_cast<std::size_t>(part.size()));
            at += part.size();
        }
    }
    head.store(h + need, std::memory_order_release);
    return true;
}

void CLogQueue::Wake() const {
    // Sequentially consistent with Sleep: either the sleeper sees the new count and does
    // not sleep, or this sees it asleep and wakes it.
    bell.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst)) {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&bell), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
    }
}

void CLogQueue::Sleep(std::uint32_t wakeCount, std::chrono::nanoseconds timeout) const {
    static_assert(sizeof(bell) == sizeof(std::uint32_t) && decltype(bell)::is_always_lock_free);
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
    sleeping.store(true, std::memory_order_seq_cst);
    // The kernel compares the word with wakeCount before it sleeps: a Wake in between is
    // never lost. EINTR and EAGAIN alike send the caller back to look at the ring.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&bell), FUTEX_WAIT_PRIVATE, wakeCount,
            timeout.count() > 0 ? &limit : nullptr, nullptr, 0);
    sleeping.store(false, std::memory_order_relaxed);
}

void CLogQueue::WaitPopped(std::uint64_t bytes) const {
    for (;;) {
        const std::uint64_t t = tail.load(std::memory_order_acquire);
        if (t >= bytes) {
            return;
        }
        tail.wait(t, std::memory_order_acquire);
    }
}
