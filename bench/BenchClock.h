#pragma once

// What the timing benchmarks share: the monotonic clock in nanoseconds, the reference
// sleeper's clock_nanosleep on a SCHED_FIFO thread, pinning the process to a few CPUs so
// that load lands where the bench thread runs, and quantiles of a sample.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace BenchClock {

using Ns = std::int64_t;

inline Ns MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return Ns(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Sleeps to the absolute deadline and gives the time of waking.
inline Ns SleepUntil(Ns deadline) {
    const timespec ts{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return MonotonicNs();
}

// The calling thread on SCHED_FIFO at priority, as the bench thread asks for; says how
// that went.
inline QString SetFifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    return error == 0 ? QStringLiteral("SCHED_FIFO %1").arg(priority)
                      : QStringLiteral("SCHED_FIFO refused (%1)").arg(std::strerror(error));
}

// The process, and every thread and child it starts afterwards, on its first count CPUs.
inline void PinToCpus(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            std::printf("%s%d", taken++ == 0 ? "pinned to CPUs " : ",", cpu);
        }
    }
    std::printf("\n");
    sched_setaffinity(0, sizeof chosen, &chosen);
}

// The q-quantile (q = 1: the maximum), the sample's ceil(q n)-th smallest value.
inline double Quantile(std::vector<double> v, double q) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const auto rank = std::size_t(std::ceil(q * double(v.size())));
    return v[std::min(v.size(), std::max<std::size_t>(rank, 1)) - 1];
}

}  // namespace BenchClock
