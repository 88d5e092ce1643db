/*
 * Keeps one holder's identifier and lease, and finds out about a lapse only when somebody calls,
 * as no timer runs. Lock, Unlock, Check and IsLocked go through Locked, which clears an expired
 * lease before it runs their step, so a step never sees a holder whose time is over. The listener
 * is called afterwards on the caller's thread.
 */
#include "remote/CRemoteLock.h"

#include <utility>

CRemoteLock::CRemoteLock(Now clock) : now(std::move(clock)) {}

void CRemoteLock::OnChange(std::function<void()> listener) {
    const std::lock_guard guard(mutex);
    onChange = std::move(listener);
}

bool CRemoteLock::LapsedLocked() {
    // The lease ends at exactly timeout: with 60 s and a last call at 100 s, the lock holds at 159
    // s and has lapsed at 160 s.
    if (id && now() - lastCall >= timeout) {
        id.reset();
        peer.clear();
        ++lapses;
        return true;
    }
    return false;
}

template <typename Step>
CRemoteLock::Result CRemoteLock::Locked(Step step) {
    std::function<void()> tell;
    Result result = Result::Ok;
    {
        const std::lock_guard guard(mutex);
        const bool lapsed = LapsedLocked();
        bool changed = false;
        result = step(&changed);
        if (lapsed || changed) {
            // Copied under the mutex, because OnChange may replace the listener while the copy is
            // being called.
            tell = onChange;
        }
    }
    // Outside the lock: the listener may ask who holds it.
    if (tell) {
        tell();
    }
    return result;
}

CRemoteLock::Result CRemoteLock::Lock(const std::string& lockId, std::chrono::seconds lease,
                                      const std::string& from) {
    return Locked([&](bool* changed) {
        // The holder is refused too if it locks again; Check is what renews its lease.
        if (id) {
            return Result::AlreadyLocked;
        }
        id = lockId;
        peer = from;
        timeout = lease;
        lastCall = now();
        *changed = true;
        return Result::Ok;
    });
}

CRemoteLock::Result CRemoteLock::Unlock(const std::string& lockId) {
    return Locked([&](bool* changed) {
        if (!id) {
            return Result::NotLocked;
        }
        if (*id != lockId) {
            return Result::InvalidIdentifier;
        }
        id.reset();
        peer.clear();
        *changed = true;
        return Result::Ok;
    });
}

CRemoteLock::Result CRemoteLock::Check(const std::string& lockId) {
    return Locked([&](bool*) {
        if (!id) {
            return Result::NotLocked;
        }
        if (*id != lockId) {
            return Result::InvalidIdentifier;
        }
        // Only the right identifier gets here, so a call with a wrong one does not prolong the
        // holder's lease.
        lastCall = now();
        return Result::Ok;
    });
}

bool CRemoteLock::IsLocked() {
    return Locked([&](bool*) { return id ? Result::Ok : Result::NotLocked; }) == Result::Ok;
}

std::uint64_t CRemoteLock::Lapses() {
    // Called for its side effect: a lease that ran out unnoticed is counted before the number is
    // read.
    IsLocked();
    const std::lock_guard guard(mutex);
    return lapses;
}

std::optional<CRemoteLock::Holder> CRemoteLock::CurrentHolder() {
    if (!IsLocked()) {
        return std::nullopt;
    }
    const std::lock_guard guard(mutex);
    // The mutex was free between the two steps and another thread may have unlocked meanwhile, so
    // id is tested again before it is read.
    if (!id) {
        return std::nullopt;
    }
    return Holder{peer, id->substr(0, 4)};
}
