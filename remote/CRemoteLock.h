#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// The one lock a remote client holds to drive the bench: an identifier of the client's
// own and a lease that each call carrying it renews. The lease lapses by itself, so a
// scheduler that crashed or lost its network never keeps the bench from the next client.
// It takes its clock from outside, so a test lapses it on the manual clock. Any thread.
class CRemoteLock {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    enum class Result { Ok, AlreadyLocked, NotLocked, InvalidIdentifier };
    struct Holder {
        std::string peer;      // the client's address, as gRPC names it
        std::string idPrefix;  // the first characters of its identifier, for the window
    };

    explicit CRemoteLock(Now now);

    Result Lock(const std::string& id, std::chrono::seconds timeout, const std::string& peer);
    Result Unlock(const std::string& id);
    // A call carrying id: Ok renews the lease; otherwise the call is refused.
    Result Check(const std::string& id);
    bool IsLocked();
    // How many leases have lapsed so far: a run whose client's lease lapsed has lost its
    // client.
    std::uint64_t Lapses();
    std::optional<Holder> CurrentHolder();
    // Who hears that the lock was taken, given back or lapsed (any thread; it must not
    // call back into the lock).
    void OnChange(std::function<void()> listener);

private:
    // Lock held: the lease ran out since the last call.
    bool LapsedLocked();
    // step runs under the lock, after a lapse is noted, and says whether it changed the
    // holder; the listener hears of either after the lock is let go.
    template <typename Step>
    Result Locked(Step step);

    Now now;
    std::mutex mutex;
    std::optional<std::string> id;
    std::string peer;
    std::chrono::seconds timeout{};
    Clock::time_point lastCall{};
    std::uint64_t lapses = 0;
    std::function<void()> onChange;
};
