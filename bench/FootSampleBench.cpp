// How punctually the pedal is sampled while the window is busy. Three samplers on the same
// 20 ms grid run side by side in one run, pinned to the same two CPUs: the foot switch on
// the bench thread (its timer service), a 20 ms QTimer on the window thread (how a window
// timer would sample), and a reference that sleeps to each deadline with clock_nanosleep
// on SCHED_FIFO. The window thread is blocked 50 ms in every 100 ms (a large mask being
// rotated), first alone, then with two threads burning CPU.
//
// Lateness is that of every slot of the grid: from the slot's deadline to the first
// sample at or after it. A sample that comes 50 ms late is 50 ms late, and the slots it
// swallowed count as late too; nothing is folded back onto the grid. The grid's origin is
// the foot switch's own: the moment it starts sampling, taken from its first deadline.
//
// Goals, in each condition: the bench thread swallows no slot, and its lateness p99 is
// within 1.2x the reference's (or within 0.1 ms of it: a ratio of a few microseconds
// measures a cache miss, not a hold). The window's QTimer stands beside them unjudged, to
// show what sampling on the window thread would cost.
//
//   build/bench/foot_sample_bench [--scale F] [--cpus N] [--no-goals]
//   (10 s a condition at scale 1)
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "platform/CBenchThread.h"
#include "platform/CFakeParallelPort.h"
#include "sequence/CFootSwitch.h"

namespace {

using namespace BenchSupport;

constexpr Ns kPeriod =
    std::chrono::duration_cast<std::chrono::nanoseconds>(CFootSwitch::kSamplePeriod).count();
// A window timer counts whole milliseconds and may fire a little before the exact grid
// point; such a sample still serves its slot.
constexpr Ns kEarly = 1'000'000;

// A port that notes when each status read happens.
class TimedPort : public CFakeParallelPort {
public:
    explicit TimedPort(std::vector<Ns>* log) : reads(log) {}
    int Read(quint16 address, quint8& value) override {
        reads->push_back(MonotonicNs());
        return CFakeParallelPort::Read(address, value);
    }

private:
    std::vector<Ns>* reads;
};

// The bench thread's timers, noting the first deadline armed: the foot switch's first
// sample, one period after the origin of its grid.
class FirstDeadline : public CTimerService {
public:
    explicit FirstDeadline(CTimerService& real) : real(real) {}
    TimePoint Now() const override { return real.Now(); }
    TimerId ArmAt(TimePoint deadline, Callback callback) override {
        if (first == 0) {
            first = NsOf(deadline);
        }
        return real.ArmAt(deadline, std::move(callback));
    }
    void Cancel(TimerId id) override { real.Cancel(id); }
    Ns first = 0;  // bench thread only

private:
    CTimerService& real;
};

struct Lateness {
    double p99Ms = 0;
    int swallowed = 0;
};

// Slots start + k period, k = 1, 2, ..., up to end.
Lateness Report(const char* name, std::vector<Ns> reads, Ns start, Ns end) {
    std::sort(reads.begin(), reads.end());
    std::vector<double> lateMs;
    int swallowed = 0;  // slots whose first sample also served the slot after them
    std::size_t j = 0;
    std::size_t lastServer = SIZE_MAX;
    for (Ns due = start + kPeriod; due <= end; due += kPeriod) {
        while (j < reads.size() && reads[j] < due - kEarly) {
            ++j;
        }
        if (j == reads.size()) {
            break;
        }
        if (j == lastServer) {
            ++swallowed;
        }
        lastServer = j;
        lateMs.push_back(double(std::max<Ns>(0, reads[j] - due)) / 1e6);
    }
    std::printf(
        "%-30s slots %5zu  samples %5zu  swallowed %4d  lateness median %7.3f  p99 %7.3f"
        "  max %7.3f ms\n",
        name, lateMs.size(), reads.size(), swallowed, Quantile(lateMs, 0.5), Quantile(lateMs, 0.99),
        Quantile(lateMs, 1.0));
    return {Quantile(lateMs, 0.99), swallowed};
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = TakeOptions(argc, argv);
    Goals goals(options);
    // 50 slots a second: 5 s give 250, so that the p99 is not the maximum.
    const int seconds = options.Count(10, 5);
    QCoreApplication app(argc, argv);

    PrintingOwner owner;
    CBenchThread bench;
    bench.Start();
    std::printf("%s; window busy 50 ms in every 100 ms, %d s a condition\n",
                qPrintable(bench.SchedulingNote()), seconds);

    for (const bool burn : {false, true}) {
        std::atomic<bool> burning{burn};
        std::vector<std::thread> burners;
        for (int b = 0; burn && b < 2; ++b) {
            burners.emplace_back([&burning] {
                volatile unsigned long n = 0;
                while (burning.load(std::memory_order_relaxed)) {
                    n = n + 1;
                }
            });
        }

        std::vector<Ns> benchReads;
        std::vector<Ns> windowReads;
        std::vector<Ns> referenceReads;
        benchReads.reserve(size_t(seconds) * 60);
        CFootSwitch foot;
        TimedPort windowPort(&windowReads);
        Ns start = 0;
        std::unique_ptr<FirstDeadline> timers;
        bench.Call([&] {
            timers = std::make_unique<FirstDeadline>(bench.Timers());
            foot.InitFootSwitch(&owner, timers.get(), std::make_unique<TimedPort>(&benchReads), {});
            owner.texts.SetChecked(ControlId::Foot, true);
            foot.OnFootCheck();
            start = timers->first - kPeriod;
        });
        const Ns end = start + Ns(seconds) * 1'000'000'000;
        // The reference samples the same grid, 5 ms apart so that it never wakes with the
        // bench thread.
        constexpr Ns kOffset = 5'000'000;
        std::thread reference([&] {
            SetFifo(50);
            for (Ns due = start + kPeriod + kOffset; due <= end + kOffset; due += kPeriod) {
                referenceReads.push_back(SleepUntil(due) - kOffset);
            }
        });
        QTimer windowTimer;
        windowTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&windowTimer, &QTimer::timeout, [&] {
            quint8 value = 0;
            windowPort.Read(CParallelPort::kLpt1Status, value);
        });
        const Ns windowStart = MonotonicNs();
        windowTimer.start(CFootSwitch::kSamplePeriod);

        while (MonotonicNs() < end + 50'000'000) {
            const Ns busyUntil = MonotonicNs() + 50'000'000;
            while (MonotonicNs() < busyUntil) {
            }
            QEventLoop free;
            QTimer::singleShot(50, &free, &QEventLoop::quit);
            free.exec();
        }
        windowTimer.stop();
        bench.Call([&] { foot.Stop(); });
        reference.join();
        burning = false;
        for (auto& t : burners) {
            t.join();
        }

        const char* condition = burn ? "window busy, two threads burning CPU" : "window busy";
        std::printf("%s:\n", condition);
        const Lateness onBench = Report("  bench thread (timer service)", benchReads, start, end);
        Report("  window thread (QTimer)", windowReads, windowStart, end);
        const Lateness plain = Report("  reference (clock_nanosleep)", referenceReads, start, end);
        std::fflush(stdout);
        goals.Judge(onBench.swallowed == 0,
                    QStringLiteral("%1: no slot swallowed on the bench thread").arg(condition),
                    QStringLiteral("%1 swallowed (the reference %2)")
                        .arg(onBench.swallowed)
                        .arg(plain.swallowed));
        goals.Judge(onBench.p99Ms <= std::max(1.2 * plain.p99Ms, plain.p99Ms + 0.1),
                    QStringLiteral("%1: lateness p99 within 1.2x the reference's or 0.1 ms of it")
                        .arg(condition),
                    QString::asprintf("%.3f ms beside the reference's %.3f ms: %.2fx",
                                      onBench.p99Ms, plain.p99Ms, onBench.p99Ms / plain.p99Ms));
    }
    bench.Stop();
    return goals.Finish();
}
