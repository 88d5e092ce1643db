#pragma once

#include <QByteArrayView>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// A bounded ring of whole records from one producer thread to one consumer thread, with
// no lock: the bench thread hands a log line over in a copy and goes on, whatever the
// disk or a reader of the log is doing. A record that does not fit is refused, never
// waited for. The ring is allocated once; nothing is allocated per record.
//
// Push belongs to one thread at a time, Pop to another; Wake, Pushed and Popped may be
// called from any thread.
class CLogQueue {
public:
    // capacity in bytes, rounded up to a power of two of at least 4 KiB. Each record costs
    // its bytes and 8, rounded up to 8.
    explicit CLogQueue(std::size_t capacity);
    CLogQueue(const CLogQueue&) = delete;
    CLogQueue& operator=(const CLogQueue&) = delete;

    // Producer. Queues bytes under the caller's tag kind, unless fewer than keepFree bytes
    // would be left free after it: lines leave room for the few records that must get
    // through a full queue (closing the file). False when refused. It wakes nobody: a
    // wake-up is a system call, and the producer says with Wake when one is worth it.
    bool Push(std::uint32_t kind, QByteArrayView bytes, std::size_t keepFree = 0) {
        return PushParts(kind, {bytes}, keepFree);
    }
    // The same, the record's bytes given in parts that follow each other in it: a fixed
    // head and the text after it go in without being put together first.
    bool PushParts(std::uint32_t kind, std::initializer_list<QByteArrayView> parts,
                   std::size_t keepFree = 0);
    // Bytes queued and not yet freed by Pop.
    std::size_t Used() const { return std::size_t(Pushed() - Popped()); }

    // Consumer. Hands the oldest record to handle(kind, bytes) and frees it once handle
    // returns; false when the queue is empty.
    template <typename Handle>
    bool Pop(Handle&& handle) {
        std::uint64_t t = tail.load(std::memory_order_relaxed);
        for (;;) {
            if (t == head.load(std::memory_order_acquire)) {
                return false;
            }
            const Header h = HeaderAt(t);
            if (h.kind == kPad) {
                t += kHeaderSize + h.size;
                tail.store(t, std::memory_order_release);
                continue;
            }
            handle(h.kind, QByteArrayView(&ring[(t & mask) + kHeaderSize], h.size));
            t += Footprint(h.size);
            tail.store(t, std::memory_order_release);
            tail.notify_all();
            return true;
        }
    }

    // Consumer. Sleeps until Wake was called since wakeCount was read (WakeCount before
    // testing for records, so that no wake-up is lost), or for at most timeout when it is
    // positive.
    std::uint32_t WakeCount() const { return bell.load(std::memory_order_seq_cst); }
    void Sleep(std::uint32_t wakeCount, std::chrono::nanoseconds timeout = {}) const;
    // Any thread. A system call only while the consumer sleeps.
    void Wake() const;

    // Bytes ever pushed, and ever freed by Pop: a flush waits until Popped reaches what
    // Pushed was.
    std::uint64_t Pushed() const { return head.load(std::memory_order_acquire); }
    std::uint64_t Popped() const { return tail.load(std::memory_order_acquire); }
    // Waits until Popped reaches at least bytes.
    void WaitPopped(std::uint64_t bytes) const;

    std::size_t Capacity() const { return ring.size(); }

private:
    struct Header {
        std::uint32_t size;
        std::uint32_t kind;
    };
    static constexpr std::uint32_t kPad = 0xFFFFFFFF;
    static constexpr std::size_t kHeaderSize = sizeof(Header);

    static std::size_t Footprint(std::size_t size) {
        return (kHeaderSize + size + 7) & ~std::size_t{7};
    }
    Header HeaderAt(std::uint64_t at) const {
        Header h;
        std::memcpy(&h, &ring[at & mask], sizeof h);
        return h;
    }
    void PutHeader(std::uint64_t at, Header h) { std::memcpy(&ring[at & mask], &h, sizeof h); }

    std::vector<char> ring;
    std::size_t mask;
    // Each index is written by one side only and read by the other; apart, so that the
    // two threads do not share a cache line.
    alignas(64) std::atomic<std::uint64_t> head{0};  // producer: bytes pushed
    alignas(64) std::atomic<std::uint64_t> tail{0};  // consumer: bytes freed
    // The consumer's bell, a futex word: the wait can time out, which std::atomic's wait
    // cannot, and a ring with nobody asleep costs no system call.
    alignas(64) mutable std::atomic<std::uint32_t> bell{0};
    mutable std::atomic<bool> sleeping{false};
};
