#pragma once

#include <chrono>
#include <cstdint>

// CLOCK_MONOTONIC in nanoseconds, the time every trace and log line of the bench carries,
// as the simulated bench's logs do, so that lines from each can be set side by side.
namespace MonotonicTime {

inline std::int64_t NowNs() {
    return std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace MonotonicTime
