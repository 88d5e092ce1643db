// How close to its schedule the runner drives the bench: the real runner on the real bench
// thread with its timerfd service, against a plain clock_nanosleep loop on a SCHED_FIFO
// thread that sleeps to the same absolute deadlines at the same time (the limit of this
// machine). Each row's device call records CLOCK_MONOTONIC as it happens.
//
//   runner_bench [--scale F] [--cpus N]
//
// --scale shortens both lists (0.1 for a quick look; the full run takes about 11 minutes),
// --cpus pins the process to the first N allowed CPUs (2 by default, as on the bench PC;
// 0 leaves it unpinned).
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "controls/CControlTexts.h"
#include "controls/ControlId.h"
#include "platform/CBenchThread.h"
#include "sequence/CActionList.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"

namespace {

using Ns = std::int64_t;

Ns MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Ns(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Ns NsOf(CTimerService::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The valves of every row: the moment of the call is all that is kept.
class StampingDevices : public CRunnerDevices {
public:
    int ShowMask(const QString&) override { return Stamp(), 1; }
    void ApplyUVText(const QString&) override { Stamp(); }
    void ApplyValveText(const QString&) override { Stamp(); }
    void ApplyPress(const QString&) override { Stamp(); }
    int ShutterOpen() override { return 0; }
    void SetShutter(int) override {}
    void Stamp() { stamps.push_back(MonotonicNs()); }
    std::vector<Ns> stamps;  // bench thread only while a run is on
};

struct Figures {
    double medianUs = 0, p99Us = 0, maxUs = 0, driftUs = 0;
};

// |actual slot - TIME| at median, p99 and max; drift = actual end - scheduled end.
Figures Measure(const std::vector<Ns>& starts, Ns end, Ns scheduledFirst,
                const std::vector<int>& timesMs) {
    std::vector<double> errors;
    Ns scheduled = scheduledFirst;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const Ns next = i + 1 < starts.size() ? starts[i + 1] : end;
        errors.push_back(std::abs(double(next - starts[i] - Ns(timesMs[i]) * 1'000'000)) / 1e3);
        scheduled += Ns(timesMs[i]) * 1'000'000;
    }
    std::sort(errors.begin(), errors.end());
    auto at = [&](double q) {
        return errors[std::min(errors.size() - 1, std::size_t(q * errors.size()))];
    };
    return {at(0.5), at(0.99), errors.back(), double(end - scheduled) / 1e3};
}

QString SetFifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    return error == 0 ? QStringLiteral("SCHED_FIFO %1").arg(priority)
                      : QStringLiteral("SCHED_FIFO refused (%1)").arg(std::strerror(error));
}

// The reference: sleeps to each absolute deadline and notes when it woke.
void Reference(Ns first, const std::vector<int>& timesMs, std::vector<Ns>& starts, Ns& end,
               QString& note) {
    note = SetFifo(50);
    Ns deadline = first;
    auto sleepTo = [](Ns t) {
        const timespec ts{time_t(t / 1'000'000'000), long(t % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        return MonotonicNs();
    };
    for (const int ms : timesMs) {
        starts.push_back(sleepTo(deadline));
        deadline += Ns(ms) * 1'000'000;
    }
    end = sleepTo(deadline);
}

void PinToCpus(int count) {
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

std::vector<int> MixedTimes(int rows) {
    // Log-uniform from 10 ms to 1 s, the same list at every run.
    std::vector<int> times;
    std::uint32_t state = 12345;
    for (int i = 0; i < rows; ++i) {
        state = state * 1664525u + 1013904223u;
        const double u = double(state >> 8) / double(1u << 24);
        times.push_back(int(std::lround(10.0 * std::pow(100.0, u))));
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    int cpus = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--scale") == 0) {
            scale = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--cpus") == 0) {
            cpus = std::atoi(argv[i + 1]);
        }
    }
    if (cpus > 0) {
        PinToCpus(cpus);
    }
    QCoreApplication app(argc, argv);

    CControlTexts controls;
    CActionList list;
    StampingDevices devices;
    CSequenceRunner runner(controls, list, devices);
    CBenchThread bench;
    bench.Start();
    std::printf("%s\n", qPrintable(bench.SchedulingNote()));
    bench.Call([&] { runner.Attach(&bench.Timers()); });

    // The window: it takes every display write, as the control binder does, and under load
    // is blocked 50 ms in every 100 ms.
    std::atomic<bool> windowBusy = false;
    QObject window;
    QObject::connect(
        &controls, &CControlTexts::changed, &window, [&](int id) { (void)controls.Text(id); },
        Qt::QueuedConnection);
    QTimer busyTimer;
    QObject::connect(&busyTimer, &QTimer::timeout, [&] {
        if (windowBusy) {
            const Ns until = MonotonicNs() + 50'000'000;
            while (MonotonicNs() < until) {
            }
        }
    });
    busyTimer.start(100);

    Ns endStamp = 0;
    QSemaphore ended;
    QObject::connect(
        &controls, &CControlTexts::changed, &controls,
        [&](int id) {
            if (id == ControlId::ActionRun && controls.Text(id) == QStringLiteral("Action:Stop")) {
                endStamp = MonotonicNs();
                ended.release();
            }
        },
        Qt::DirectConnection);

    std::thread controller([&] {
        struct Run {
            const char* name;
            std::vector<int> times;
        };
        const std::vector<Run> runs = {
            {"10 ms rows", std::vector<int>(std::max(2, int(10'000 * scale)), 10)},
            {"mixed rows", MixedTimes(std::max(2, int(1'000 * scale)))},
        };
        std::printf("\n%-6s %-10s %6s | %-33s | %-33s | %s\n", "load", "list", "rows",
                    "runner |slot err| us: med p99 max", "reference: med p99 max",
                    "drift us (runner, ref); p99 ratio");
        for (const bool loaded : {false, true}) {
            std::atomic<bool> burning = loaded;
            std::vector<std::thread> burners;
            for (int i = 0; loaded && i < 2; ++i) {
                burners.emplace_back([&] {
                    volatile std::uint64_t x = 0;
                    while (burning) {
                        x = x + 1;
                    }
                });
            }
            windowBusy = loaded;
            for (const Run& run : runs) {
                QMetaObject::invokeMethod(
                    &window,
                    [&] {
                        QList<CActionList::Row> rows;
                        for (const int ms : run.times) {
                            CActionList::Row row;
                            row.cells = {QString::number(rows.size() + 1), "VALVE", "all on",
                                         QString::number(ms), ""};
                            row.checked = true;
                            rows.append(row);
                        }
                        list.ReplaceAll(rows);
                        controls.SetText(ControlId::Cycles, QStringLiteral("1"));
                    },
                    Qt::BlockingQueuedConnection);
                devices.stamps.clear();
                devices.stamps.reserve(run.times.size());

                Ns first = 0;
                QSemaphore started;
                runner.NotePress();
                bench.Post([&] {
                    runner.OnActionRun();
                    first = NsOf(runner.NextDeadline());
                    started.release();
                });
                started.acquire();
                // Half the shortest slot apart, so the two never wake at the same instant.
                std::vector<Ns> refStarts;
                refStarts.reserve(run.times.size());
                Ns refEnd = 0;
                QString refNote;
                std::thread reference(Reference, first + 5'000'000, std::cref(run.times),
                                      std::ref(refStarts), std::ref(refEnd), std::ref(refNote));
                ended.acquire();
                reference.join();

                const Figures ours = Measure(devices.stamps, endStamp, first, run.times);
                const Figures ref = Measure(refStarts, refEnd, first + 5'000'000, run.times);
                std::printf(
                    "%-6s %-10s %6zu | %9.1f %9.1f %11.1f | %9.1f %9.1f %11.1f | %8.1f %8.1f; %.2f "
                    " (%s)\n",
                    loaded ? "loaded" : "idle", run.name, run.times.size(), ours.medianUs,
                    ours.p99Us, ours.maxUs, ref.medianUs, ref.p99Us, ref.maxUs, ours.driftUs,
                    ref.driftUs, ours.p99Us / ref.p99Us, qPrintable(refNote));
                std::fflush(stdout);
            }
            burning = false;
            for (auto& t : burners) {
                t.join();
            }
        }
        windowBusy = false;
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int rc = app.exec();
    controller.join();
    bench.Call([&] { runner.Shutdown(); });
    bench.Stop();
    return rc;
}
