#include "remote/CRemoteLock.h"

#include <utility>

CRemoteLock::CRemoteLock(Now clock) : now(std::move(clock)) {}

void CRemoteLock::OnChange(std::function<void()> listener) {
    const std::lock_guard guard(mutex);
    onChange = std::move(listener);
}

bool CRemoteLock::LapsedLocked() {
    if (id && now() - lastCall >= timeout) {
        id.reset();
        peer.clear();
        return true;
    }
    return false;
}

CRemoteLock::Result CRemoteLock::Lock(const std::string& lockId, std::chrono::seconds lease,
                                      const std::string& from) {
    std::function<void()> tell;
    Result result = Result::Ok;
    {
        const std::lock_guard guard(mutex);
        const bool lapsed = LapsedLocked();
        if (id) {
            result = Result::AlreadyLocked;
        } else {
            id = lockId;
            peer = from;
            timeout = lease;
            lastCall = now();
        }
        if (lapsed || result == Result::Ok) {
            tell = onChange;
        }
    }
    if (tell) {
        tell();
    }
    return result;
}

CRemoteLock::Result CRemoteLock::Unlock(const std::string& lockId) {
    std::function<void()> tell;
    Result result = Result::Ok;
    {
        const std::lock_guard guard(mutex);
        const bool lapsed = LapsedLocked();
        if (!id) {
            result = Result::NotLocked;
        } else if (*id != lockId) {
            result = Result::InvalidIdentifier;
        } else {
            id.reset();
            peer.clear();
        }
        if (lapsed || result == Result::Ok) {
            tell = onChange;
        }
    }
    if (tell) {
        tell();
    }
    return result;
}

CRemoteLock::Result CRemoteLock::Check(const std::string& lockId) {
    std::function<void()> tell;
    Result result = Result::Ok;
    {
        const std::lock_guard guard(mutex);
        if (LapsedLocked()) {
            tell = onChange;
        }
        if (!id) {
            result = Result::NotLocked;
        } else if (*id != lockId) {
            result = Result::InvalidIdentifier;
        } else {
            lastCall = now();
        }
    }
    if (tell) {
        tell();
    }
    return result;
}

bool CRemoteLock::IsLocked() {
    std::function<void()> tell;
    bool locked = false;
    {
        const std::lock_guard guard(mutex);
        if (LapsedLocked()) {
            tell = onChange;
        }
        locked = id.has_value();
    }
    if (tell) {
        tell();
    }
    return locked;
}

std::optional<CRemoteLock::Holder> CRemoteLock::CurrentHolder() {
    if (!IsLocked()) {
        return std::nullopt;
    }
    const std::lock_guard guard(mutex);
    if (!id) {
        return std::nullopt;
    }
    return Holder{peer, id->substr(0, 4)};
}
