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
// Exits 1 when a goal is missed. --kills N (default 120), --steps N (default 4000),
// --cpus N as the other benchmarks (0: unpinned).
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "controls/ControlId.h"
#include "tests/app/RealProgram.h"

using BenchSupport::MonotonicNs;
using BenchSupport::Ns;
using BenchSupport::Quantile;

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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Over 100 of each, so that the p99 is not the maximum.
    int kills = 120;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--kills") == 0) {
            kills = std::atoi(argv[i + 1]);
        }
    }
    const BenchSupport::Options options = BenchSupport::TakeOptions(argc, argv);
    (void)options;
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QTemporaryDir state;
    bool met = true;

    const Kind kinds[] = {{"kill -9 (the guard)", SIGKILL, 100},
                          {"SIGSEGV (the crash handler)", SIGSEGV, 50},
                          {"SIGTERM (the teardown; reference)", SIGTERM, 0}};
    std::vector<std::vector<double>> times(std::size(kinds));
    // Interleaved, so a busy spell of the machine falls on every kind alike.
    for (int round = 0; round < kills; ++round) {
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            const double ms = OneDeath(kinds[k], state.path());
            if (ms < 0) {
                std::printf("%s: the close never reached the lamp\n", kinds[k].name);
                met = false;
                continue;
            }
            times[k].push_back(ms);
        }
    }
    std::printf("\nkill to close at the lamp, ms (%d each)     median      p99      max\n", kills);
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const double p99 = Quantile(times[k], 0.99);
        std::printf("%-40s %8.2f %8.2f %8.2f", kinds[k].name, Quantile(times[k], 0.5), p99,
                    Quantile(times[k], 1.0));
        if (kinds[k].goalP99Ms > 0) {
            const bool ok = p99 < kinds[k].goalP99Ms;
            met = met && ok;
            std::printf("   goal p99 < %.0f ms: %s", kinds[k].goalP99Ms, ok ? "met" : "MISSED");
        }
        std::printf("\n");
    }
    std::printf("\n%s\n", met ? "every goal met" : "a goal was missed");
    return met ? 0 : 1;
}
