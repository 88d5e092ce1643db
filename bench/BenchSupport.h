#pragma once

// What the timing benchmarks share: the monotonic clock in nanoseconds, a real-time
// reference thread and its sleep, pinning to the bench PC's two cores, quantiles, and a
// window that only prints.

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "platform/CTimerService.h"

namespace BenchSupport {

using Ns = std::int64_t;

inline Ns MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Ns(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Sleeps to the absolute deadline, as the reference does, and gives the time of waking.
inline Ns SleepUntil(Ns deadline) {
    const timespec ts{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return MonotonicNs();
}

// The q-quantile of a sample (q = 1: its maximum), its ceil(q n)-th smallest value.
inline double Quantile(std::vector<double> v, double q) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const auto rank = std::size_t(std::ceil(q * double(v.size())));
    return v[std::min(v.size(), std::max<std::size_t>(rank, 1)) - 1];
}

inline Ns NsOf(CTimerService::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The calling thread to SCHED_FIFO at priority; what came of it, for the printout.
inline QString SetFifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    return error == 0 ? QStringLiteral("SCHED_FIFO %1").arg(priority)
                      : QStringLiteral("SCHED_FIFO refused (%1)").arg(std::strerror(error));
}

// The whole process to the first count CPUs it may use, and says which.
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

// The command line every timing benchmark takes: --scale F multiplies its rows, --cpus N
// pins the process to the first N allowed CPUs (2 by default, as on the bench PC; 0
// leaves it unpinned). Pins before it returns, so every thread started later is pinned.
struct Options {
    double scale = 1.0;
    int cpus = 2;
};

// The runs a benchmark records and the settings it could read stay in the build tree,
// never among the records or the bench.conf of the account running it.
inline void KeepStateAside() {
    for (const char* variable : {"XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
        const std::string folder = std::string(ZELK_BENCH_HOME) + '/' + variable;
        std::string made;
        for (std::size_t at = 0; at != std::string::npos;) {
            at = folder.find('/', at + 1);
            made = folder.substr(0, at);
            ::mkdir(made.c_str(), 0700);
        }
        ::setenv(variable, folder.c_str(), 1);
    }
}

inline Options TakeOptions(int argc, char** argv) {
    KeepStateAside();
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--scale") == 0) {
            options.scale = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--cpus") == 0) {
            options.cpus = std::atoi(argv[i + 1]);
        }
    }
    if (options.cpus > 0) {
        PinToCpus(options.cpus);
    }
    return options;
}

// The window as a driver sees it, printing what it would show.
class PrintingOwner : public CDriverOwner {
public:
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    CControlTexts texts;
};

}  // namespace BenchSupport
