// How punctually the pedal is sampled while the window is busy: the bench thread's
// 20 ms samples against a 20 ms QTimer on the window thread (how a window timer would
// sample), side by side in one run, with the window thread blocked 50 ms in every 100 ms
// (a large mask being rotated). Prints samples taken against slots due, and the lateness
// of each sample after its slot on the 20 ms grid.
//
//   build/bench/foot_sample_bench [seconds]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchSupport.h"
#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "platform/CBenchThread.h"
#include "platform/CFakeParallelPort.h"
#include "sequence/CFootSwitch.h"

namespace {

using Clock = std::chrono::steady_clock;

// A port that notes when each status read happens.
class TimedPort : public CFakeParallelPort {
public:
    explicit TimedPort(std::vector<Clock::time_point>* log) : reads(log) {}
    int Read(quint16 address, quint8& value) override {
        reads->push_back(Clock::now());
        return CFakeParallelPort::Read(address, value);
    }

private:
    std::vector<Clock::time_point>* reads;
};

void Report(const char* name, const std::vector<Clock::time_point>& reads, Clock::time_point start,
            Clock::time_point end) {
    const auto period = CFootSwitch::kSamplePeriod;
    const long due = (end - start) / period;
    std::vector<double> lateMs;
    for (const auto t : reads) {
        const auto since = t - start;
        const auto slot = start + (since / period) * period;
        lateMs.push_back(std::chrono::duration<double, std::milli>(t - slot).count());
    }
    std::sort(lateMs.begin(), lateMs.end());
    const auto at = [&](double q) {
        return lateMs.empty() ? 0.0
                              : lateMs[std::min(lateMs.size() - 1, size_t(q * lateMs.size()))];
    };
    std::printf(
        "%-28s samples %4zu of %4ld due   lateness p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n",
        name, reads.size(), due, at(0.5), at(0.99), lateMs.empty() ? 0.0 : lateMs.back());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    BenchSupport::PrintingOwner owner;
    CBenchThread bench;
    bench.Start();
    std::printf("%s\n", qPrintable(bench.SchedulingNote()));

    std::vector<Clock::time_point> benchReads;
    std::vector<Clock::time_point> windowReads;
    CFootSwitch foot;
    TimedPort windowPort(&windowReads);
    Clock::time_point start;
    bench.Call([&] {
        foot.InitFootSwitch(&owner, &bench.Timers(), std::make_unique<TimedPort>(&benchReads), {});
        owner.texts.SetChecked(ControlId::Foot, true);
        start = Clock::now();
        foot.OnFootCheck();
    });
    QTimer windowTimer;
    windowTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&windowTimer, &QTimer::timeout, [&] {
        quint8 value = 0;
        windowPort.Read(CParallelPort::kLpt1Status, value);
    });
    windowTimer.start(CFootSwitch::kSamplePeriod);
    const auto windowStart = Clock::now();

    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto busyUntil = Clock::now() + std::chrono::milliseconds(50);
        while (Clock::now() < busyUntil) {
        }
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 50) {
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    windowTimer.stop();
    bench.Call([&] { foot.Stop(); });
    const auto benchEnd = Clock::now();
    bench.Stop();

    std::printf("window busy 50 ms in every 100 ms, %d s\n", seconds);
    Report("bench thread (timer service)", benchReads, start, benchEnd);
    Report("window thread (QTimer)", windowReads, windowStart, benchEnd);
    return 0;
}
