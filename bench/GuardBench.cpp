// How fast the shutter closes when the program dies, and what the guard costs a step.
//
// 1. From the kill to the close bytes at the lamp: the real zelk-lite on a lamp's
//    pseudo-terminal with the shutter open by MANUAL, ended by kill -9 (the guard sends
//    the close), by SIGSEGV (the crash handler writes it) and, beside them as the
//    reference, by SIGTERM (the program's own teardown), 120 times each.
//    Goals: p99 under 100 ms for kill -9, under 50 ms for the crash signal.
// 2. The bench thread's CPU for a shutter step (the real lamp driver writing S1 or S0 to a
//    pseudo-terminal) with the guard told of every shutter command, beside the same step
//    without it, interleaved in one run. Goal: the median within 1.1 times.
//
// Exits 1 when a goal is missed. --kills N (default 120: over 100, so that the p99 is not
// the maximum), --steps N (default 4000), or --scale F for both; --cpus N and --no-goals
// as the other benchmarks. No serial port of the machine is opened: the lamps are
// pseudo-terminals of the benchmark's own.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "controls/ControlId.h"
#include "devices/uv/CUVControl.h"
#include "devices/uv/LampModels.h"
#include "guard/CShutterGuard.h"
#include "platform/CBenchThread.h"
#include "serial/CComPortUI.h"
#include "serial/CgtComPort.h"
#include "tests/app/RealProgram.h"

using BenchSupport::MonotonicNs;
using BenchSupport::Ns;
using BenchSupport::Quantile;
using BenchSupport::ThreadCpuNs;

namespace {

struct Kind {
    const char* name;
    int signal;
    double goalP99Ms;  // 0: the reference, no goal
};

// One death: ms from the kill to the close's last byte at the lamp; < 0 when it never came.
double OneDeath(const Kind& kind, const QString& state) {
    PtyPeer lamp;
    QByteArray received;
    RealProgram program(lamp.SlavePath(), RealProgram::With({{"XDG_STATE_HOME", state}}));
    const auto listen = [&] { received += lamp.ReadAll(); };
    if (program.Said("ready", listen) != "ready") {
        std::fprintf(stderr, "the program did not start: %s\n",
                     program.process.readAllStandardError().constData());
        return -1;
    }
    program.Do("click " + QByteArray::number(ControlId::UvManual));
    if (!ProcessUntil(
            [&] {
                listen();
                return received.contains("S1\r");
            },
            RealProgram::kGuardMs)) {
        return -1;
    }
    received.clear();
    const Ns killed = MonotonicNs();
    ::kill(program.Pid(), kind.signal);
    // Read as the bytes come, without the event loop: the figure is the lamp's.
    const Ns limit = killed + Ns(10) * 1'000'000'000;
    while (!received.contains("S0\r") && MonotonicNs() < limit) {
        pollfd p{lamp.MasterFd(), POLLIN, 0};
        ::poll(&p, 1, 100);
        listen();
    }
    const Ns arrived = MonotonicNs();
    program.Ended([] {});
    return received.contains("S0\r") ? double(arrived - killed) / 1e6 : -1;
}

// The bench thread's CPU for each shutter step, in blocks of 100 with the guard told of
// every belief and 100 without, steps 2 ms apart: µs per step, told and not.
struct StepCosts {
    std::vector<double> told;
    std::vector<double> plain;
    QString guardError;
};

StepCosts MeasureSteps(int steps) {
    StepCosts costs;
    PtyPeer lamp;
    qputenv("ZELK_COM4", lamp.SlavePath().toLocal8Bit());
    BenchSupport::PrintingOwner owner;
    CBenchThread bench;
    bench.Start();
    CgtComPort port;
    std::optional<CUVControl> uv;
    CShutterGuard guard;
    std::atomic<bool> done = false;
    bool tell = true;
    int taken = 0;
    int open = 0;
    std::function<void()> step;
    // Blocks of 100, fewer in a short look, so that both halves are measured.
    const int block = std::clamp(steps / 2, 1, 100);
    bench.Call([&] {
        CComPortUI settings;
        settings.portNumber = 4;
        port.openPort(settings);
        uv.emplace(owner, port, bench.Timers());
        CShutterGuard::Setup setup;
        for (const LampModels::Model& model : LampModels::All()) {
            setup.closeCommands.resize(
                std::max<std::size_t>(setup.closeCommands.size(), std::size_t(model.number) + 1));
            setup.closeCommands[model.number] = QByteArray(model.commands->shutterClose) + '\r';
        }
        if (!guard.Start(setup)) {
            costs.guardError = guard.Error();
        }
        guard.LampOpened(port.Handle());
        // As the hub wires it.
        uv->OnShutterBelief([&](const LampCommandSet& set, CUVControl::Belief belief) {
            if (tell) {
                guard.Shutter(LampModels::NumberOf(set), CShutterGuard::Belief(belief));
            }
        });
        step = [&] {
            tell = (taken / block) % 2 == 0;
            open ^= 1;
            const Ns before = ThreadCpuNs();
            uv->SetShutter(open);
            const double us = double(ThreadCpuNs() - before) / 1e3;
            (tell ? costs.told : costs.plain).push_back(us);
            if (++taken < 2 * steps) {
                bench.Timers().ArmAfter(std::chrono::milliseconds(2), step);
            } else {
                done = true;
            }
        };
        bench.Timers().ArmAfter(std::chrono::milliseconds(2), step);
    });
    // The lamp reads what it is sent, so the line never backs up.
    while (!done) {
        pollfd p{lamp.MasterFd(), POLLIN, 0};
        ::poll(&p, 1, 50);
        lamp.ReadAll();
    }
    bench.Call([&] {
        uv->CancelTimers();
        guard.Goodbye();
        port.Release();
    });
    bench.Stop();
    return costs;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchSupport::Options options = BenchSupport::TakeOptions(argc, argv);
    BenchSupport::Goals goals(options);
    QCoreApplication app(argc, argv);
    int kills = options.Count(120, 101);
    int steps = options.Count(4000, 1000);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--kills") == 0) {
            kills = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--steps") == 0) {
            steps = std::atoi(argv[i + 1]);
        }
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QTemporaryDir state;

    const Kind kinds[] = {{"kill -9 (the guard)", SIGKILL, 100},
                          {"SIGSEGV (the crash handler)", SIGSEGV, 50},
                          {"SIGTERM (the teardown; reference)", SIGTERM, 0}};
    std::vector<std::vector<double>> times(std::size(kinds));
    // Interleaved, so a busy spell of the machine falls on every kind alike.
    for (int round = 0; round < kills; ++round) {
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            const double ms = OneDeath(kinds[k], state.path());
            if (ms < 0) {
                goals.Fail(
                    QStringLiteral("%1: the close never reached the lamp").arg(kinds[k].name));
                continue;
            }
            times[k].push_back(ms);
        }
    }
    std::printf("\nkill to close at the lamp, ms (%d each)     median      p99      max\n", kills);
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const double p99 = Quantile(times[k], 0.99);
        std::printf("%-40s %8.2f %8.2f %8.2f\n", kinds[k].name, Quantile(times[k], 0.5), p99,
                    Quantile(times[k], 1.0));
    }
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        if (kinds[k].goalP99Ms > 0) {
            goals.AtMost(QStringLiteral("%1, kill to close p99").arg(kinds[k].name),
                         Quantile(times[k], 0.99), kinds[k].goalP99Ms, "ms");
        }
    }

    const StepCosts costs = MeasureSteps(steps);
    if (!costs.guardError.isEmpty()) {
        goals.Fail(QStringLiteral("the guard did not start: ") + costs.guardError);
    }
    const double told = Quantile(costs.told, 0.5);
    const double plain = Quantile(costs.plain, 0.5);
    std::printf("\nbench thread CPU per shutter step, us (%zu each)   median      p99\n",
                costs.told.size());
    std::printf("%-40s %8.2f %8.2f\n", "guard told of every belief", told,
                Quantile(costs.told, 0.99));
    std::printf("%-40s %8.2f %8.2f\n", "the same step without it (reference)", plain,
                Quantile(costs.plain, 0.99));
    goals.Ratio(QStringLiteral("shutter step with the guard told, CPU median"), told, plain, 1.1,
                "us");
    return goals.Finish();
}
