// How exactly AUTO doses a sample: exposures of 20 ms, 100 ms and 1 s against zelk-sim's
// LC8 over a pseudo-terminal, first with the machine idle, then with the window thread
// busy (blocked 50 ms in every 100 ms, as by a large mask being rotated) and two threads
// burning CPU, all pinned to the same two CPUs. Beside every exposure a reference sleeper
// on SCHED_FIFO sleeps with clock_nanosleep to an absolute deadline the shutter time after
// its own start, so that the two meet the same machine at the same moment. Measured:
//   write: |close - open - shutter time| at the driver's writes of "S1" and "S0" (both
//          commands have the same length, so their time on the line cancels out);
//   sim:   the same from the simulator's receive times, which add the pty's latency;
//   ref:   how late the reference woke after its deadline.
// Prints median, p99 and max of each, and write p99 / ref p99. Goal, for every row: write
// p99 within 1.2x ref p99. No serial port of the machine is opened: the lamp is zelk-sim's.
//
//   build/bench/auto_expose_bench [--scale F] [--cpus N] [--no-goals]
// At scale 1, rows of 1,000 exposures of 20 ms, 500 of 100 ms and 200 of 1 s (about 12
// minutes); a judged row never has fewer than 200, so that its p99 is not its maximum.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "controls/ControlId.h"
#include "tests/devices/uv/LampOnPty.h"

namespace {

using namespace BenchSupport;
using Clock = std::chrono::steady_clock;

struct Errors {
    std::vector<double> writeMs;
    std::vector<double> simMs;
    std::vector<double> refMs;
    int missing = 0;  // exposures whose open or close never came
};

void Print(const char* condition, int ms, const Errors& e, Goals& goals) {
    const auto figures = [](const std::vector<double>& v) {
        return QString::asprintf("%7.3f %7.3f %7.3f", Quantile(v, 0.5), Quantile(v, 0.99),
                                 Quantile(v, 1.0));
    };
    std::printf("%-6s %5d ms %4zu | %s | %s | %s | %5.2f\n", condition, ms, e.writeMs.size(),
                qPrintable(figures(e.writeMs)), qPrintable(figures(e.simMs)),
                qPrintable(figures(e.refMs)), Quantile(e.writeMs, 0.99) / Quantile(e.refMs, 0.99));
    std::fflush(stdout);
    goals.Judge(e.missing == 0,
                QStringLiteral("%1 %2 ms: every open and close").arg(condition).arg(ms),
                QStringLiteral("%1 missing").arg(e.missing));
    goals.Ratio(
        QStringLiteral("%1 %2 ms: shutter time error p99 at the writes").arg(condition).arg(ms),
        Quantile(e.writeMs, 0.99), Quantile(e.refMs, 0.99), 1.2, "ms");
}

// The window thread's habit under load: busy for 50 ms, free for 50 ms.
void BusyWait(std::chrono::milliseconds total, bool busy) {
    const auto end = Clock::now() + total;
    while (Clock::now() < end) {
        if (!busy) {
            std::this_thread::sleep_until(end);
            break;
        }
        const auto spinEnd = std::min(end, Clock::now() + std::chrono::milliseconds(50));
        while (Clock::now() < spinEnd) {
        }
        std::this_thread::sleep_until(std::min(end, spinEnd + std::chrono::milliseconds(50)));
    }
}

// The reference sleeps to its deadline 5 ms after the exposure's, so that the two never
// wake at the same instant.
constexpr Ns kReferenceOffset = 5'000'000;

Errors Measure(LampOnPty& lamp, SimLamp& sim, int ms, int repeats, bool busy) {
    Errors errors;
    lamp.texts.SetText(ControlId::UvShutterTime, QString::number(ms));
    for (int i = 0; i < repeats; ++i) {
        const std::size_t writesBefore = lamp.Writes().size();
        const std::size_t opensBefore = sim.Received("S1").size();
        const Ns deadline = MonotonicNs() + kReferenceOffset + Ns(ms) * 1'000'000;
        double refLateMs = 0;
        std::thread reference([deadline, &refLateMs] {
            SetFifo(50);
            refLateMs = double(SleepUntil(deadline) - deadline) / 1e6;
        });
        lamp.Do([](CUVControl& uv) { uv.AutoExpose(); });
        BusyWait(std::chrono::milliseconds(ms + 10), busy);
        const bool closed = lamp.WaitFor([&] { return sim.Received("S0").size() > opensBefore; });
        reference.join();

        const std::vector<LampOnPty::Write> writes = lamp.Writes();
        Clock::time_point open{}, close{};
        for (std::size_t w = writesBefore; w < writes.size(); ++w) {
            if (writes[w].bytes == "S1\r") {
                open = writes[w].at;
            } else if (writes[w].bytes == "S0\r") {
                close = writes[w].at;
            }
        }
        const std::vector<qint64> opens = sim.Received("S1");
        const std::vector<qint64> closes = sim.Received("S0");
        if (!closed || open == Clock::time_point{} || close == Clock::time_point{} ||
            opens.size() <= opensBefore || closes.size() <= opensBefore) {
            std::fprintf(stderr, "exposure %d of %d ms: a command went missing\n", i, ms);
            ++errors.missing;
            continue;
        }
        errors.writeMs.push_back(
            std::abs(std::chrono::duration<double, std::milli>(close - open).count() - ms));
        errors.simMs.push_back(std::abs((closes[opensBefore] - opens[opensBefore]) / 1e6 - ms));
        errors.refMs.push_back(refLateMs);
    }
    return errors;
}

}  // namespace

int main(int argc, char** argv) {
    // Pinned before any thread or the simulator starts, so that all of them share the CPUs.
    const Options options = TakeOptions(argc, argv);
    Goals goals(options);
    QCoreApplication app(argc, argv);
    const QString sim = QStringLiteral(ZELK_SIM);

    // Run by hand, outside ctest and its fixture: the benchmark starts its own simulator.
    QTemporaryDir run;
    SimLamp lampSim(SimFolder(run.path()));  // made before the log, so read from its start
    QProcess simProcess;
    simProcess.setWorkingDirectory(run.path());
    simProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simProcess.start(sim, {"--lc8", "lamp", "--log", "sim.log"});
    const auto stopSim = qScopeGuard([&simProcess] {
        simProcess.terminate();
        simProcess.waitForFinished(5000);
    });
    for (QDeadlineTimer guard(5000); !lampSim.Ready() && !guard.hasExpired();) {
        QThread::msleep(10);
    }
    if (!lampSim.Ready()) {
        goals.Fail(QStringLiteral("zelk-sim did not start (%1)").arg(sim));
        return goals.Finish();
    }
    LampOnPty lamp(lampSim.Link(), CUVControl::kLc8);
    if (lamp.opened != 1) {
        goals.Fail(QStringLiteral("could not open the simulated lamp"));
        return goals.Finish();
    }
    std::printf("%s\n", qPrintable(lamp.SchedulingNote()));
    // Past the start-up poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    std::printf(
        "error = |close - open - shutter time| per exposure; ref = the reference's "
        "lateness (ms)\n");
    std::printf("%-6s %8s %4s | %-23s | %-23s | %-23s | %s\n", "", "shutter", "n",
                "write: median p99 max", "sim: median p99 max", "ref: median p99 max",
                "write p99 / ref p99");
    for (const bool loaded : {false, true}) {
        std::atomic<bool> burn{loaded};
        std::vector<std::thread> burners;
        if (loaded) {
            for (int b = 0; b < 2; ++b) {
                burners.emplace_back([&burn] {
                    volatile unsigned long n = 0;
                    while (burn.load(std::memory_order_relaxed)) {
                        n = n + 1;
                    }
                });
            }
        }
        for (const auto& [ms, count] : {std::pair{20, 1000}, {100, 500}, {1000, 200}}) {
            const int repeats = options.Count(count, 200);
            Print(loaded ? "loaded" : "idle", ms, Measure(lamp, lampSim, ms, repeats, loaded),
                  goals);
        }
        burn = false;
        for (auto& t : burners) {
            t.join();
        }
    }
    return goals.Finish();
}
