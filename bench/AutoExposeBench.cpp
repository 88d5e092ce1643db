// How exactly AUTO doses a sample: exposures of 100 ms, 1 s and 10 s against zelk-sim's
// LC8 over a pseudo-terminal, first with the machine idle, then with the window thread
// busy (blocked 50 ms in every 100 ms, as by a large mask being rotated) and two threads
// burning CPU. The open-to-close interval is measured twice:
//   write: CLOCK_MONOTONIC at the driver's write of "S1" and of "S0" (both commands have
//          the same length, so their time on the line cancels out);
//   sim:   the simulator's receive times from its log, which add the kernel's pty latency.
// Prints the error (interval minus the shutter time) at median, p99 and max for both.
//
//   build/bench/auto_expose_bench [repeats of 10 s, default 3]
// 100 ms exposures are repeated ten times as often, 1 s ones three times.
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

#include "controls/ControlId.h"
#include "tests/devices/uv/LampOnPty.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Errors {
    std::vector<double> writeMs;
    std::vector<double> simMs;
};

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(std::ceil(q * double(v.size()))) - 1;
    return v[std::min(index, v.size() - 1)];
}

void Print(const char* condition, int ms, const Errors& e) {
    std::printf(
        "%-6s %6d ms  n=%3zu  write: median %7.3f  p99 %7.3f  max %7.3f   "
        "sim: median %7.3f  p99 %7.3f  max %7.3f  (ms)\n",
        condition, ms, e.writeMs.size(), Quantile(e.writeMs, 0.5), Quantile(e.writeMs, 0.99),
        Quantile(e.writeMs, 1.0), Quantile(e.simMs, 0.5), Quantile(e.simMs, 0.99),
        Quantile(e.simMs, 1.0));
    std::fflush(stdout);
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

Errors Measure(LampOnPty& lamp, SimLamp& sim, int ms, int repeats, bool busy) {
    Errors errors;
    lamp.texts.SetText(ControlId::UvShutterTime, QString::number(ms));
    for (int i = 0; i < repeats; ++i) {
        const std::size_t writesBefore = lamp.Writes().size();
        const std::size_t opensBefore = sim.Received("S1").size();
        lamp.Do([](CUVControl& uv) { uv.AutoExpose(); });
        BusyWait(std::chrono::milliseconds(ms + 300), busy);
        lamp.WaitFor([&] { return sim.Received("S0").size() > opensBefore; });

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
        if (open == Clock::time_point{} || close == Clock::time_point{} ||
            opens.size() <= opensBefore || closes.size() <= opensBefore) {
            std::fprintf(stderr, "exposure %d of %d ms: a command went missing\n", i, ms);
            continue;
        }
        errors.writeMs.push_back(
            std::abs(std::chrono::duration<double, std::milli>(close - open).count() - ms));
        errors.simMs.push_back(std::abs((closes[opensBefore] - opens[opensBefore]) / 1e6 - ms));
    }
    return errors;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int longRepeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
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
        std::fprintf(stderr, "zelk-sim did not start (%s)\n", qPrintable(sim));
        return 1;
    }
    LampOnPty lamp(lampSim.Link(), CUVControl::kLc8);
    if (lamp.opened != 1) {
        std::fprintf(stderr, "could not open the simulated lamp\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(lamp.SchedulingNote()));
    // Past the start-up poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const struct {
        int ms;
        int repeats;
    } exposures[] = {{100, 10 * longRepeats}, {1000, 3 * longRepeats}, {10000, longRepeats}};

    std::printf("error = |close - open - shutter time|, per exposure\n");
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
        for (const auto& e : exposures) {
            Print(loaded ? "loaded" : "idle", e.ms,
                  Measure(lamp, lampSim, e.ms, e.repeats, loaded));
        }
        burn = false;
        for (auto& t : burners) {
            t.join();
        }
    }
    return 0;
}
