#pragma once

// What the benchmarks share: the monotonic clock in nanoseconds, a real-time reference
// thread and its sleep, pinning to the bench PC's two cores, quantiles, the command line,
// the machine's devices kept out of reach, the goals and their verdict, and a window that
// only prints.

#include <linux/perf_event.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

inline Ns CpuNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return Ns(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
inline Ns ThreadCpuNs() {
    return CpuNs(CLOCK_THREAD_CPUTIME_ID);
}
// Every thread's, for work that the program spreads over threads of its own.
inline Ns ProcessCpuNs() {
    return CpuNs(CLOCK_PROCESS_CPUTIME_ID);
}

// Sleeps to the absolute deadline, as the reference does, and gives the time of waking.
inline Ns SleepUntil(Ns deadline) {
    const timespec ts{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return MonotonicNs();
}

// What a thread asked of the kernel over a stretch: system calls (counted by the kernel's
// syscall tracepoint, where the tracing folder and perf_event_open allow it), context
// switches and page faults. Begin and End are called on the thread itself; the counter
// counts that thread alone, so the two readings' own calls are the only ones it adds.
class ThreadCounters {
public:
    ThreadCounters() = default;
    ThreadCounters(const ThreadCounters&) = delete;
    ThreadCounters& operator=(const ThreadCounters&) = delete;
    ~ThreadCounters() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    void Begin() {
        if (fd < 0) {
            fd = OpenSyscallCounter();
        }
        syscallsAtBegin = Syscalls();
        ::getrusage(RUSAGE_THREAD, &atBegin);
    }
    void End() {
        ::getrusage(RUSAGE_THREAD, &atEnd);
        syscallsAtEnd = Syscalls();
    }
    // Negative when the kernel does not let the process count them.
    double SyscallsPer(double wakes) const {
        return fd < 0 ? -1 : double(syscallsAtEnd - syscallsAtBegin) / wakes;
    }
    double SwitchesPer(double wakes) const {
        return double(atEnd.ru_nvcsw - atBegin.ru_nvcsw + atEnd.ru_nivcsw - atBegin.ru_nivcsw) /
               wakes;
    }
    double InvoluntaryPer(double wakes) const {
        return double(atEnd.ru_nivcsw - atBegin.ru_nivcsw) / wakes;
    }
    long PageFaults() const {
        return atEnd.ru_minflt - atBegin.ru_minflt + atEnd.ru_majflt - atBegin.ru_majflt;
    }

private:
    static int OpenSyscallCounter() {
        std::ifstream idFile("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
        long long id = -1;
        if (!(idFile >> id)) {
            return -1;
        }
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.config = std::uint64_t(id);
        attr.exclude_hv = 1;
        return int(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    }
    long long Syscalls() const {
        long long count = 0;
        if (fd < 0 || ::read(fd, &count, sizeof count) != sizeof count) {
            return 0;
        }
        return count;
    }

    int fd = -1;
    long long syscallsAtBegin = 0, syscallsAtEnd = 0;
    rusage atBegin{}, atEnd{};
};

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

// No device of the machine running a benchmark: every serial port the program may scan
// hidden, no foot switch, the simulated card. A benchmark that wants an instrument points
// its port at zelk-sim's pseudo-terminal after this.
inline void HideDevices() {
    for (int n = 1; n <= 10; ++n) {
        ::setenv(("ZELK_COM" + std::to_string(n)).c_str(), "", 1);
    }
    ::setenv("ZELK_LPT1", "", 1);
    ::setenv("ZELK_DAQ_SIM", "1", 1);
    ::unsetenv("ZELK_DAQ_SIM_LOG");
}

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

// The command line every benchmark takes: --scale F multiplies its samples, --cpus N pins
// the process to the first N allowed CPUs (2 by default, as on the bench PC; 0 leaves it
// unpinned), --no-goals prints the goals without judging them (a quick look at a small
// scale, another machine). Other options are the benchmark's own.
struct Options {
    double scale = 1.0;
    int cpus = 2;
    bool goals = true;

    // full samples at scale 1. A judged figure keeps at least judgedFloor, so that its
    // p99 is not its maximum; a run that only explores may go down to a handful.
    int Count(double full, int judgedFloor) const {
        return std::max(goals ? judgedFloor : 2, int(std::lround(full * scale)));
    }
};

// Hides the machine's devices and keeps the state aside before anything else, and pins
// before it returns, so that every thread started later is pinned.
inline Options TakeOptions(int argc, char** argv) {
    HideDevices();
    KeepStateAside();
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (std::strcmp(argv[i], "--no-goals") == 0) {
            options.goals = false;
        } else if (valued && std::strcmp(argv[i], "--scale") == 0) {
            options.scale = std::atof(argv[++i]);
        } else if (valued && std::strcmp(argv[i], "--cpus") == 0) {
            options.cpus = std::atoi(argv[++i]);
        }
    }
    if (options.cpus > 0) {
        PinToCpus(options.cpus);
    }
    return options;
}

// What a benchmark promises, each goal printed as it is judged with its figure beside its
// reference's, and the exit status from them all: 1 when a goal was missed or the
// benchmark could not measure. With --no-goals the misses are printed, not judged.
class Goals {
public:
    explicit Goals(const Options& options) : judged(options.goals) {}

    // figure at most limit, in unit.
    bool AtMost(const QString& what, double figure, double limit, const char* unit) {
        return Judge(figure <= limit, what,
                     QString::asprintf("%.3g %s (at most %.3g)", figure, unit, limit));
    }
    // figure at most limit times the reference's, both in unit.
    bool Ratio(const QString& what, double figure, double reference, double limit,
               const char* unit) {
        const double ratio = figure / reference;
        return Judge(ratio <= limit, what,
                     QString::asprintf("%.3g %s beside the reference's %.3g: %.2fx (at most %.2fx)",
                                       figure, unit, reference, ratio, limit));
    }
    bool Judge(bool met, const QString& what, const QString& figures) {
        std::printf("goal  %s: %s  %s\n", qPrintable(what), qPrintable(figures),
                    met ? "met" : (judged ? "MISSED" : "missed (not judged)"));
        std::fflush(stdout);
        missed += met ? 0 : 1;
        return met;
    }
    // The benchmark could not measure: a failure whether goals are judged or not.
    void Fail(const QString& why) {
        std::printf("FAIL  %s\n", qPrintable(why));
        std::fflush(stdout);
        failed = true;
    }
    int Finish() const {
        if (failed) {
            std::printf("\nthe benchmark could not measure\n");
        } else if (missed == 0) {
            std::printf("\nevery goal met\n");
        } else {
            std::printf("\n%d goal%s missed%s\n", missed, missed == 1 ? "" : "s",
                        judged ? "" : " (not judged: --no-goals)");
        }
        return failed || (judged && missed > 0) ? 1 : 0;
    }

private:
    bool judged;
    int missed = 0;
    bool failed = false;
};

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
