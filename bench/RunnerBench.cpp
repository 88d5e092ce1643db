// How close to its schedule the runner drives the valves: the real runner on the real
// bench thread with its timerfd service, VALVE rows through the real valve driver and DAQ
// layer onto the simulated card, each row and port write on the run record, the control
// texts and the binder with real widgets on the window thread. Beside it, in the same run:
//   - the reference: a plain clock_nanosleep loop on a SCHED_FIFO thread that sleeps to the
//     same absolute deadlines, 2.5 ms off the runner's, and writes the same four ports of a
//     simulated card of its own at each (the limit of this machine, and the CPU a step
//     needs);
//   - a bare wake-up: the same plain loop every 10 ms, 6.25 ms off the runner's, that does
//     nothing after it wakes;
//   - an empty timer on the bench thread at the same moments: what a wake-up of the bench
//     thread costs through its timer service and event loop.
// Lateness is taken against the plan, the absolute schedule of the rows' TIMEs from the
// first; the runner's own schedule, which a late step moves, stands beside it.
//
// Goals, in every run: no hold of the runner's own (no step more than 0.5 ms late on its
// own schedule unless a reference wake within 30 ms of it was also that late); lateness
// p99 against the plan within 1.2x the reference's; the bench thread's CPU per VALVE step
// (median) within 2x the reference's per step.
// Loaded, two threads burn CPU and the window thread, without a pause, sorts the very
// list that runs (100,000 rows), loads a 100,000-row file into it, and turns a 3840x2160
// picture by 33 degrees.
//
// Beside those, per wake-up of each thread: its system calls, context switches and page
// faults, and the bench thread's allocations per step (counted by this program's own
// malloc, which operator new and Qt's containers go through): goal none in a VALVE step.
// And once more the 10 ms rows for each other lead of the timerfd (--leads, in µs: the
// timerfd goes off that much ahead of each deadline and the rest is slept with
// clock_nanosleep, a second wake-up per deadline; 0 wakes once, at the deadline), not
// judged: whether a lead pays for itself in lateness, side by side with the bench's own.
//
//   runner_bench [--scale F] [--cpus N] [--no-goals] [--daq-log FILE] [--no-record]
//                [--leads US,US,...]
//
// --scale shortens the runs (0.1 for a quick look; the full run takes about 11 minutes),
// --cpus pins the process to the first N allowed CPUs (2 by default, as on the bench PC;
// 0 leaves it unpinned), --daq-log has the simulated card log every port write to FILE
// (ZELK_DAQ_SIM_LOG), as the demo bench does; without it nothing is logged. --no-record
// leaves the run record out, to tell its share of a step from the runner's. No device of
// the machine is opened: the card is simulated, every serial port hidden.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/valves/CValveControl.h"
#include "hub/CRunRecord.h"
#include "hub/CTappedOutput.h"
#include "masks/CxImage.h"
#include "platform/CBenchThread.h"
#include "platform/CDaqOutput.h"
#include "platform/CTimerFdService.h"
#include "sequence/CActionList.h"
#include "sequence/CActionListModel.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"
#include "sequence/SequenceFile.h"
#include "ui/CControlBinder.h"

// The allocations of each thread, as the figures count them: malloc is this program's own,
// passing each call to glibc's, so that a step's allocations through operator new and
// through Qt's containers alike are counted. Not under a sanitizer, which has its own.
thread_local std::uint64_t tAllocations = 0;

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
    ++tAllocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    ++tAllocations;
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
    ++tAllocations;
    return __libc_realloc(block, size);
}
void free(void* block) noexcept {
    __libc_free(block);
}
}
constexpr bool kAllocationsCounted = true;
#else
constexpr bool kAllocationsCounted = false;
#endif

namespace {

using BenchSupport::Ns;
constexpr Ns kMs = 1'000'000;
constexpr int kListRows = 100'000;

using BenchSupport::MonotonicNs;
using BenchSupport::NsOf;
using BenchSupport::SetFifo;
using BenchSupport::ThreadCpuNs;

// Median, p99 and the extremes of a sample, in µs. p99 is the 99th percentile by the
// nearest rank, so with 1,000 samples or more it lies below the maximum.
struct Stats {
    double median = 0, p99 = 0, min = 0, max = 0;
    std::size_t n = 0;
};
Stats Of(std::vector<double> v) {
    if (v.empty()) {
        return {};
    }
    std::sort(v.begin(), v.end());
    const auto rank = [&](double q) {
        return v[std::min(v.size() - 1, std::size_t(std::ceil(q * double(v.size()))) - 1)];
    };
    return {rank(0.5), rank(0.99), v.front(), v.back(), v.size()};
}

// Every timer callback of the bench thread: when it started, the bench thread's CPU time
// when it ended (read then, so that the reading costs no step its lateness), and whose
// it was. Bench thread only while a run is on.
struct Tick {
    Ns wake = 0;
    Ns cpuAfter = 0;
    Ns deadline = 0;
    std::uint64_t allocationsAfter = 0;
    char kind = 0;  // 'r' a runner step, 'b' the bare timer
};

class TickLog {
public:
    void Reset(std::size_t capacity) {
        // Touched now, so that no step pays a page fault for the benchmark's own notes.
        ticks.assign(capacity, Tick{});
        ticks.clear();
    }
    void Noted(char kind, Ns deadline, Ns wake) {
        if (ticks.size() < ticks.capacity()) {
            ticks.push_back({wake, ThreadCpuNs(), deadline, tAllocations, kind});
        }
    }
    std::vector<Tick> ticks;
};

// The bench thread's timer service, noting each callback in the log. The callbacks wait
// in slots of its own, so that noting them allocates nothing a step would be charged for.
class NotedTimers : public CTimerService {
public:
    NotedTimers(CTimerService& real, TickLog& log, char kind) : real(real), log(log), kind(kind) {}
    TimePoint Now() const override { return real.Now(); }
    TimerId ArmAt(TimePoint deadline, Callback callback) override {
        const auto free = std::find_if(pending.begin(), pending.end(),
                                       [](const Pending& p) { return !p.callback; });
        if (free == pending.end()) {
            qFatal("runner_bench: more timers pending than it notes");
        }
        const std::size_t slot = std::size_t(free - pending.begin());
        free->deadline = deadline;
        free->callback = std::move(callback);
        free->id = real.ArmAt(deadline, [this, slot] { Fire(slot); });
        return free->id;
    }
    void Cancel(TimerId id) override {
        real.Cancel(id);
        for (Pending& p : pending) {
            if (p.callback && p.id == id) {
                p.callback = nullptr;
            }
        }
    }

private:
    struct Pending {
        TimePoint deadline;
        Callback callback;
        TimerId id = 0;
    };
    void Fire(std::size_t slot) {
        const Ns wake = MonotonicNs();
        const Ns deadline = NsOf(pending[slot].deadline);
        const Callback callback = std::move(pending[slot].callback);
        pending[slot].callback = nullptr;
        callback();
        log.Noted(kind, deadline, wake);
    }

    CTimerService& real;
    TickLog& log;
    char kind;
    std::array<Pending, 8> pending;
};

// The simulated card through the real DAQ layer, noting the moment of each port write.
class NotedOutput : public CDigitalOutput {
public:
    explicit NotedOutput(std::unique_ptr<CDigitalOutput> real) : real(std::move(real)) {}
    int Open(const QString& device) override { return real->Open(device); }
    int WritePort(int port, std::uint8_t bits) override {
        if (writes.size() < writes.capacity()) {
            writes.push_back(MonotonicNs());
        }
        return real->WritePort(port, bits);
    }
    std::uint8_t ReadPort(int port) const override { return real->ReadPort(port); }
    void WritesDone() override { real->WritesDone(); }
    void Close() override { real->Close(); }

    std::vector<Ns> writes;  // bench thread only while a run is on

private:
    std::unique_ptr<CDigitalOutput> real;
};

// The window as the valve driver sees it.
class Owner : public CDriverOwner {
public:
    explicit Owner(CControlTexts& texts) : texts(texts) {}
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString& text) override {
        std::printf("message: %s\n", qPrintable(text));
    }

private:
    CControlTexts& texts;
};

// VALVE rows to the real valve driver, and the run to the run record, as the hub has
// them. The row's TIME rides along in a fifth group of its valve text, which the driver
// ignores, so that the figures know each row's slot whatever the window did to the
// order of the rows.
class Devices : public CRunnerDevices {
public:
    Devices(CValveControl& valve, CRunRecord* record) : valve(valve), record(record) {}
    void RunStarted(int cycles, bool script, CTimerService::TimePoint origin) override {
        if (record != nullptr) {
            record->Begin(cycles, script, {}, origin);
        }
    }
    void RowStarted(int row, int cycle, const QString& kind, const QString& value,
                    CTimerService::TimePoint scheduled) override {
        if (record != nullptr) {
            record->Row(row, cycle, kind, value, scheduled);
        }
    }
    void RowExecuted(int) override {
        if (record != nullptr) {
            record->RowDone();
        }
    }
    void RunEnded(RunEnd how) override {
        if (record != nullptr) {
            record->End(how);
        }
        if (ended) {
            ended();
        }
    }
    int ShowMask(const QString&) override { return 1; }
    void ApplyUVText(const QString&) override {}
    void ApplyPress(const QString&) override {}
    void ApplyValveText(const QString& text) override {
        valve.ApplyValveText(text);
        if (rows < names.size()) {
            names[rows] = text;
        }
        if (++rows == kBusyFrom && busyFrom) {
            busyFrom();
        }
        if (rows == names.size()) {
            lastRow();
        }
    }

    // The window starts its work once the run is some rows in: a list turned upside down
    // while the runner is on its first rows puts them at the very end, where the run
    // would end after them.
    static constexpr std::size_t kBusyFrom = 50;

    std::vector<QString> names;  // bench thread only while a run is on
    std::size_t rows = 0;
    std::function<void()> lastRow;
    std::function<void()> busyFrom;  // none: the window stays idle
    std::function<void()> ended;

private:
    CValveControl& valve;
    CRunRecord* record;  // none: the run goes unrecorded
};

int TimeOfName(const QString& name) {
    const qsizetype open = name.lastIndexOf(u'[');
    return open < 0 ? 0 : name.mid(open + 1).chopped(1).toInt();
}

// A plain loop: sleeps to each absolute deadline, notes when it woke, writes the row's
// four ports when it has a card, and notes its CPU time after each step.
struct Plain {
    std::vector<Ns> starts;
    std::vector<Ns> cpuAfter;
    QString note;
    BenchSupport::ThreadCounters counters;
};
void PlainLoop(Ns first, const std::vector<int>& timesMs, CDigitalOutput* card, Plain& out) {
    out.note = SetFifo(50);
    out.starts.reserve(timesMs.size());
    out.cpuAfter.reserve(timesMs.size());
    out.counters.Begin();
    Ns deadline = first;
    for (std::size_t k = 0; k < timesMs.size(); ++k) {
        out.starts.push_back(BenchSupport::SleepUntil(deadline));
        if (card != nullptr) {
            // The two patterns of the rows, alternating.
            const std::uint8_t even = k % 2 == 0 ? 0x55 : 0xAA;
            for (int port = 0; port < 4; ++port) {
                card->WritePort(port, port % 2 == 0 ? even : std::uint8_t(~even));
            }
        }
        out.cpuAfter.push_back(ThreadCpuNs());
        deadline += Ns(timesMs[k]) * kMs;
    }
    out.counters.End();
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

// Every row switches all 32 valves, as the two patterns alternate; a fifth group, which
// the driver ignores, carries the row's TIME.
CActionList::RowList ListOf(const std::vector<int>& times) {
    static const QString patterns[2] = {"[10101010][01010101][10101010][01010101]",
                                        "[01010101][10101010][01010101][10101010]"};
    CActionList::RowList rows;
    rows.reserve(kListRows);
    for (int i = 0; i < kListRows; ++i) {
        const int ms = times[std::size_t(i) % times.size()];
        CActionList::Row row;
        row.cells = {QString::number(i + 1),
                     QStringLiteral("VALVE"),
                     patterns[i % 2] + QStringLiteral("[%1]").arg(ms),
                     QString::number(ms),
                     {}};
        row.checked = true;
        rows.append(row);
    }
    return rows;
}

// The window's work while the rows run: sort the list by NO, one way then the other,
// load the file, turn the picture; again and again, the events in between.
class BusyWindow {
public:
    BusyWindow(CActionListModel& model, const QString& file) : model(model), file(file) {
        QImage picture(3840, 2160, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                line[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
            }
        }
        source.SetImage(picture);
    }
    void Start() {
        on = true;
        QTimer::singleShot(0, [this] { Next(); });
    }
    void Stop() { on = false; }
    void Print() const {
        std::printf(
            "  window: %zu sorts (median %.0f ms), %zu loads (%.0f ms), %zu turns (%.0f ms)\n",
            sorts.size(), Of(sorts).median / 1e3, loads.size(), Of(loads).median / 1e3,
            turns.size(), Of(turns).median / 1e3);
    }

private:
    void Next() {
        if (!on) {
            return;
        }
        QElapsedTimer t;
        t.start();
        const int now = step++ % 4;
        switch (now) {
            case 0:
            case 1:
                // Reversed, then back: the rows still alternate their patterns.
                model.sort(CActionList::ColNo, now == 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
                sorts.push_back(double(t.nsecsElapsed()) / 1e3);
                break;
            case 2: {
                QFile f(file);
                f.open(QIODevice::ReadOnly);
                const QByteArray bytes = f.readAll();
                const SequenceFile::ReadResult read = SequenceFile::Read(
                    bytes, {}, {}, {[](const QString&) { return 1; }, [](const QString&) {}});
                model.List().ReplaceAll(read.rows);
                loads.push_back(double(t.nsecsElapsed()) / 1e3);
                break;
            }
            default: {
                CxImage turned = source;
                turned.Rotate(33);
                turns.push_back(double(t.nsecsElapsed()) / 1e3);
                break;
            }
        }
        QTimer::singleShot(0, [this] { Next(); });
    }

    CActionListModel& model;
    QString file;
    CxImage source;
    bool on = false;
    int step = 0;
    std::vector<double> sorts, loads, turns;
};

struct Run {
    const char* name;
    std::vector<int> times;             // the list's TIMEs, repeated over its 100,000 rows
    std::size_t rows;                   // rows run
    std::chrono::microseconds lead{0};  // the timerfd ahead of each deadline
};

// The headline figures of a run, for the lead's comparison.
struct Headline {
    double p99 = 0, refP99 = 0, cpu = 0, refCpu = 0;
};

// CPU from the end of one step to the end of the next: the wake-up and the step.
std::vector<double> StepCpu(const std::vector<Ns>& cpuAfter) {
    std::vector<double> us;
    for (std::size_t i = 1; i < cpuAfter.size(); ++i) {
        us.push_back(double(cpuAfter[i] - cpuAfter[i - 1]) / 1e3);
    }
    return us;
}

// The figures of one run, in µs unless said, and its goals.
Headline Report(const Run& run, bool loaded, Ns first, const std::vector<Ns>& writes,
                const std::vector<QString>& names, const std::vector<Tick>& ticks,
                const Plain& reference, Ns refFirst, const Plain& bareLoop,
                const BenchSupport::ThreadCounters& benchCounters, const QString& benchNote,
                BenchSupport::Goals& goals) {
    const std::vector<Ns>& refStarts = reference.starts;
    const QString& refNote = reference.note;
    const std::size_t n = std::min(names.size(), writes.size() / 4);
    // The runner: each row from its first port write.
    std::vector<double> late, slotErr, spread, shortest;
    Ns scheduled = first;
    for (std::size_t k = 0; k < n; ++k) {
        const Ns at = writes[4 * k];
        late.push_back(double(at - scheduled) / 1e3);
        spread.push_back(double(writes[4 * k + 3] - writes[4 * k]) / 1e3);
        const Ns slot = Ns(TimeOfName(names[k])) * kMs;
        if (k + 1 < n) {
            const Ns actual = writes[4 * (k + 1)] - at;
            slotErr.push_back(std::abs(double(actual - slot)) / 1e3);
            shortest.push_back(double(actual - slot) / 1e3);
        }
        scheduled += slot;
    }
    // The reference, the same way.
    std::vector<double> refLate, refSlotErr, refShortest;
    Ns refScheduled = refFirst;
    for (std::size_t k = 0; k < refStarts.size(); ++k) {
        refLate.push_back(double(refStarts[k] - refScheduled) / 1e3);
        const Ns slot = Ns(run.times[k % run.times.size()]) * kMs;
        if (k + 1 < refStarts.size()) {
            const Ns actual = refStarts[k + 1] - refStarts[k];
            refSlotErr.push_back(std::abs(double(actual - slot)) / 1e3);
            refShortest.push_back(double(actual - slot) / 1e3);
        }
        refScheduled += slot;
    }
    // The bench thread's CPU from each callback to the next, and the wake-ups against
    // their own deadlines.
    std::vector<Ns> deadlines;  // the runner's own, moved by the late steps
    for (const Tick& tick : ticks) {
        if (tick.kind == 'r') {
            deadlines.push_back(tick.deadline);
        }
    }
    std::vector<double> ownLate;
    for (std::size_t k = 0; k < std::min(n, deadlines.size()); ++k) {
        ownLate.push_back(double(writes[4 * k] - deadlines[k]) / 1e3);
    }
    std::size_t moves = 0;
    for (std::size_t k = 0; k + 1 < std::min(n, deadlines.size()); ++k) {
        const Ns slot = Ns(TimeOfName(names[k])) * kMs;
        moves += deadlines[k + 1] - deadlines[k] != slot ? 1 : 0;
    }
    // Holds of the runner's own: steps more than 0.5 ms late on their own schedule with
    // no reference wake that late within 30 ms, so that the machine did not hold both.
    constexpr double kHoldUs = 500;
    constexpr Ns kNear = 30 * kMs;
    std::vector<Ns> refLateAt;  // the wakes of the reference more than 0.5 ms late
    for (std::size_t k = 0; k < refLate.size(); ++k) {
        if (refLate[k] > kHoldUs) {
            refLateAt.push_back(refStarts[k]);
        }
    }
    std::size_t holds = 0;
    std::size_t shared = 0;
    for (std::size_t k = 0; k < std::min(n, deadlines.size()); ++k) {
        if (double(writes[4 * k] - deadlines[k]) / 1e3 <= kHoldUs) {
            continue;
        }
        const auto near =
            std::lower_bound(refLateAt.begin(), refLateAt.end(), writes[4 * k] - kNear);
        if (near != refLateAt.end() && *near <= writes[4 * k] + kNear) {
            ++shared;
        } else {
            ++holds;
        }
    }
    // The bench thread's CPU from the end of one callback to the end of the next: the
    // wake-up and the callback of the second.
    std::vector<double> stepCpu, bareCpu, stepWake, bareWake, stepAllocations, bareAllocations;
    const std::vector<double> refCpu = StepCpu(reference.cpuAfter);
    const std::vector<double> plainWakeCpu = StepCpu(bareLoop.cpuAfter);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const bool step = ticks[i].kind == 'r';
        (step ? stepWake : bareWake).push_back(double(ticks[i].wake - ticks[i].deadline) / 1e3);
        if (i > 0) {
            const double cpu = double(ticks[i].cpuAfter - ticks[i - 1].cpuAfter) / 1e3;
            (step ? stepCpu : bareCpu).push_back(cpu);
            const auto made = double(ticks[i].allocationsAfter - ticks[i - 1].allocationsAfter);
            (step ? stepAllocations : bareAllocations).push_back(made);
        }
    }

    const Stats l = Of(late), rl = Of(refLate), se = Of(slotErr), rse = Of(refSlotErr);
    const Stats sh = Of(shortest), rsh = Of(refShortest), sc = Of(stepCpu), bc = Of(bareCpu);
    const Stats sw = Of(stepWake), bw = Of(bareWake), sp = Of(spread);
    const Stats rc = Of(refCpu), pw = Of(plainWakeCpu);
    const Stats sa = Of(stepAllocations), ba = Of(bareAllocations);
    const char* condition = loaded ? "loaded" : "idle";
    std::printf("\n%s, %s: %zu rows (reference %zu); %s; timerfd lead %lld us; reference %s\n",
                condition, run.name, n, refStarts.size(), qPrintable(benchNote),
                static_cast<long long>(run.lead.count()), qPrintable(refNote));
    const Stats ol = Of(ownLate);
    std::printf(
        "  lateness at the first port write (runner) and at the wake (reference), us:\n"
        "                                   median     p99       max\n");
    std::printf("    runner, against the plan      %8.1f %8.1f %10.1f   p99 ratio %.2f\n", l.median,
                l.p99, l.max, l.p99 / rl.p99);
    std::printf("    reference, against the plan   %8.1f %8.1f %10.1f\n", rl.median, rl.p99,
                rl.max);
    std::printf(
        "    runner, its moved schedule    %8.1f %8.1f %10.1f   p99 ratio %.2f (moved by %zu "
        "late steps)\n",
        ol.median, ol.p99, ol.max, ol.p99 / rl.p99, moves);
    std::printf(
        "  steps over 0.5 ms late on their own schedule: %zu of the runner's own, %zu with the "
        "reference late within 30 ms\n",
        holds, shared);
    std::printf("  wake-up against its own deadline, us:\n");
    std::printf("    runner step (timerfd)         %7.1f %7.1f %9.1f\n", sw.median, sw.p99, sw.max);
    std::printf("    empty bench-thread timer      %7.1f %7.1f %9.1f\n", bw.median, bw.p99, bw.max);
    std::printf("  |slot - TIME|, us:\n");
    std::printf("    runner                        %7.1f %7.1f %9.1f\n", se.median, se.p99, se.max);
    std::printf("    reference                     %7.1f %7.1f %9.1f\n", rse.median, rse.p99,
                rse.max);
    std::printf(
        "  shortest slot - TIME, us: runner %.1f, reference %.1f; drift at the last row:"
        " runner %.1f, reference %.1f\n",
        sh.min, rsh.min, late.empty() ? 0.0 : late.back(), refLate.empty() ? 0.0 : refLate.back());
    std::printf("  CPU of a wake-up and its step, us:      median     p99   (samples)\n");
    std::printf("    VALVE step, bench thread      %7.1f %7.1f   (%zu)   median ratio %.2f\n",
                sc.median, sc.p99, sc.n, sc.median / rc.median);
    std::printf("    reference: sleep, four writes %7.1f %7.1f   (%zu)\n", rc.median, rc.p99, rc.n);
    std::printf("    empty bench-thread timer      %7.1f %7.1f   (%zu)   median ratio %.2f\n",
                bc.median, bc.p99, bc.n, bc.median / pw.median);
    std::printf("    bare wake-up, plain loop      %7.1f %7.1f   (%zu)\n", pw.median, pw.p99, pw.n);
    std::printf(
        "  four port writes of one row, first to last, us: median %.2f, p99 %.2f, max %.1f\n",
        sp.median, sp.p99, sp.max);
    const auto wakes = [](std::size_t count) { return double(std::max<std::size_t>(count, 1)); };
    const auto kernelLine = [](const char* who, const BenchSupport::ThreadCounters& c, double per) {
        const double calls = c.SyscallsPer(per);
        std::printf("    %-36s %s %6.2f (%.2f) %8ld\n", who,
                    calls < 0 ? "    n/a" : qPrintable(QString::asprintf("%7.2f", calls)),
                    c.SwitchesPer(per), c.InvoluntaryPer(per), c.PageFaults());
    };
    std::printf(
        "  per wake-up: system calls, context switches (involuntary); page faults in all:\n");
    kernelLine("bench thread, steps and empty timers", benchCounters, wakes(ticks.size()));
    kernelLine("reference: sleep, four writes", reference.counters, wakes(refStarts.size()));
    kernelLine("bare wake-up, plain loop", bareLoop.counters, wakes(bareLoop.starts.size()));
    if (kAllocationsCounted) {
        std::printf(
            "  allocations on the bench thread: per VALVE step median %.0f, p99 %.0f, max %.0f; "
            "per empty timer median %.0f, max %.0f\n",
            sa.median, sa.p99, sa.max, ba.median, ba.max);
    }
    std::fflush(stdout);
    const QString where = QStringLiteral("%1, %2").arg(condition, run.name);
    goals.Judge(holds == 0, where + QStringLiteral(": no step held 0.5 ms by the program itself"),
                QStringLiteral("%1 held (%2 more with the reference late beside them)")
                    .arg(holds)
                    .arg(shared));
    goals.Ratio(where + QStringLiteral(": lateness p99 against the plan"), l.p99, rl.p99, 1.2,
                "us");
    goals.Ratio(where + QStringLiteral(": CPU per VALVE step, median"), sc.median, rc.median, 2.0,
                "us");
    if (kAllocationsCounted) {
        // The first steps fill what the run keeps; from then on a step allocates nothing.
        goals.AtMost(
            where + QStringLiteral(": allocations per VALVE step on the bench thread, p99"), sa.p99,
            0, "allocations");
    }
    return {l.p99, rl.p99, sc.median, rc.median};
}

}  // namespace

int main(int argc, char** argv) {
    const BenchSupport::Options options = BenchSupport::TakeOptions(argc, argv);
    BenchSupport::Goals goals(options);
    QByteArray daqLog;
    bool recorded = true;
    QList<long> leadsUs;  // those to compare with the bench's own; by default 0 and 300
    bool leadsGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-record") == 0) {
            recorded = false;
        } else if (i + 1 < argc && std::strcmp(argv[i], "--leads") == 0) {
            leadsGiven = true;
            for (const QString& us : QString::fromLocal8Bit(argv[++i]).split(u',')) {
                leadsUs.append(us.toLong());
            }
        } else if (i + 1 < argc && std::strcmp(argv[i], "--daq-log") == 0) {
            daqLog = argv[++i];
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The reference's card of its own, opened before the log is named: its writes are not
    // the bench's.
    CDaqOutput referenceCard;
    referenceCard.Open(QStringLiteral("Sim2"));
    if (daqLog.isEmpty()) {
        qunsetenv("ZELK_DAQ_SIM_LOG");
    } else {
        qputenv("ZELK_DAQ_SIM_LOG", daqLog);
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;

    // The window: the texts the runner and the valve driver write, bound to widgets.
    CControlTexts controls;
    CControlBinder binder(controls);
    QWidget page;
    for (const int id : ControlId::kValveButtons) {
        binder.Bind(id, new QPushButton(QStringLiteral("O"), &page));
    }
    for (const int id : {int(ControlId::Status), int(ControlId::Cycle), int(ControlId::Cycles),
                         int(ControlId::DeviceId)}) {
        binder.Bind(id, new QLineEdit(&page));
    }
    binder.Bind(ControlId::ActionRun, new QPushButton(QStringLiteral("ACTION RUN"), &page));
    auto* acts = new QComboBox(&page);
    acts->addItems({"ACT1", "ACT2", "ACT3", "ACT4", "ACT5", "ACT6"});
    binder.Bind(ControlId::ActSelector, acts);
    CActionList list;
    CActionListModel model(list);
    const QString file = dir.filePath(QStringLiteral("rows.log"));
    BusyWindow busy(model, file);

    // The bench: the real thread, runner and valve driver on the simulated card, every
    // port write and row on the run record (kept in the scratch folder).
    Owner owner(controls);
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path()));
    CRunRecord record;
    std::unique_ptr<CDigitalOutput> daq = std::make_unique<CDaqOutput>();
    if (recorded) {
        daq = std::make_unique<CTappedOutput>(
            std::move(daq),
            [&record](int port, std::uint8_t lines, const CTappedOutput::Image& image, int code) {
                record.ValveWrite(port, lines, image, code);
            });
    }
    auto output = std::make_unique<NotedOutput>(std::move(daq));
    NotedOutput* card = output.get();
    CValveControl valve(owner, std::move(output));
    Devices devices(valve, recorded ? &record : nullptr);
    std::printf("%s\n", recorded ? "every row and port write on the run record"
                                 : "no run record (--no-record)");
    CSequenceRunner runner(controls, list, devices);
    CBenchThread bench;
    bench.Start();
    std::printf("%s\n", qPrintable(bench.SchedulingNote()));
    TickLog log;
    std::unique_ptr<NotedTimers> runnerTimers;
    std::unique_ptr<NotedTimers> bareTimers;
    bench.Call([&] {
        valve.Attach();
        runnerTimers = std::make_unique<NotedTimers>(bench.Timers(), log, 'r');
        bareTimers = std::make_unique<NotedTimers>(bench.Timers(), log, 'b');
        runner.Attach(runnerTimers.get());
    });

    std::thread controller([&] {
        std::chrono::microseconds benchLead{0};
        bench.Call([&] {
            if (auto* timerFd = dynamic_cast<CTimerFdService*>(&bench.Timers())) {
                benchLead = std::chrono::duration_cast<std::chrono::microseconds>(timerFd->Lead());
            }
        });
        if (!leadsGiven) {
            leadsUs = {0, long(CTimerFdService::kLead.count())};
        }
        leadsUs.removeAll(long(benchLead.count()));
        std::vector<Run> runs = {
            {"10 ms rows", {10}, std::size_t(options.Count(10'000, 200)), benchLead},
            {"mixed rows", MixedTimes(1'000), std::size_t(options.Count(1'000, 200)), benchLead},
        };
        for (const long us : leadsUs) {
            runs.push_back({"10 ms rows",
                            {10},
                            std::size_t(options.Count(10'000, 200)),
                            std::chrono::microseconds(us)});
        }
        // The lead's run is a comparison, not a goal of the bench.
        BenchSupport::Options exploring = options;
        exploring.goals = false;
        BenchSupport::Goals notJudged(exploring);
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
            std::vector<std::pair<long, Headline>> byLead;
            for (const Run& run : runs) {
                bench.Call([&] {
                    if (auto* timerFd = dynamic_cast<CTimerFdService*>(&bench.Timers())) {
                        timerFd->SetLead(run.lead);
                    }
                });
                QMetaObject::invokeMethod(
                    &app,
                    [&] {
                        const CActionList::RowList rows = ListOf(run.times);
                        list.ReplaceAll(rows);
                        QFile f(file);
                        f.open(QIODevice::WriteOnly);
                        f.write(SequenceFile::Write(rows));
                        controls.SetText(ControlId::Cycles, QStringLiteral("1"));
                    },
                    Qt::BlockingQueuedConnection);

                QSemaphore stopped;
                Ns first = 0;
                // Bench thread only, like the runner.
                Ns bareDeadline = 0;
                CTimerService::TimerId bareTimer = 0;
                BenchSupport::ThreadCounters benchCounters;
                std::function<void()> bare = [&] {
                    bareDeadline += 10 * kMs;
                    bareTimer = bareTimers->ArmAt(
                        CTimerService::TimePoint(std::chrono::nanoseconds(bareDeadline)),
                        [&bare] { bare(); });
                };
                bench.Call([&] {
                    log.Reset(run.rows * 4 + 200'000);
                    card->writes.assign(run.rows * 4 + 16, 0);
                    card->writes.clear();
                    devices.names.assign(run.rows, QString());
                    devices.rows = 0;
                    devices.busyFrom = nullptr;
                    if (loaded) {
                        devices.busyFrom = [&] {
                            QMetaObject::invokeMethod(&app, [&] { busy.Start(); });
                        };
                    }
                    // The run ends at its last row, or earlier when it ran off the list.
                    devices.lastRow = [&] { bench.Post([&] { runner.OnActionRun(); }); };
                    devices.ended = [&] { stopped.release(); };
                    benchCounters.Begin();
                    runner.OnActionRun();
                    first = NsOf(runner.NextDeadline());
                    bareDeadline = first + 6'250'000 - 10 * kMs;
                    bare();
                });
                std::vector<int> refTimes(run.rows);
                for (std::size_t k = 0; k < run.rows; ++k) {
                    refTimes[k] = run.times[k % run.times.size()];
                }
                // The bare loop wakes as often as the empty timer, over the same span.
                Ns span = 0;
                for (const int ms : refTimes) {
                    span += Ns(ms) * kMs;
                }
                const std::vector<int> bareTimes(std::size_t(std::max<Ns>(2, span / (10 * kMs))),
                                                 10);
                Plain reference, bareLoop;
                std::thread referenceThread(PlainLoop, first + 2'500'000, std::cref(refTimes),
                                            &referenceCard, std::ref(reference));
                std::thread bareThread(PlainLoop, first + 6'250'000, std::cref(bareTimes), nullptr,
                                       std::ref(bareLoop));
                stopped.acquire();
                referenceThread.join();
                bareThread.join();
                std::size_t ran = 0;
                bench.Call([&] {
                    benchCounters.End();
                    ran = devices.rows;
                    devices.ended = nullptr;
                });
                if (ran < run.rows) {
                    goals.Fail(QStringLiteral("%1, %2: the run ended after %3 of its %4 rows")
                                   .arg(loaded ? "loaded" : "idle", run.name)
                                   .arg(ran)
                                   .arg(run.rows));
                }
                std::vector<Tick> ticks;
                std::vector<Ns> writes;
                std::vector<QString> names;
                bench.Call([&] {
                    bareTimers->Cancel(bareTimer);
                    ticks = log.ticks;
                    writes = card->writes;
                    names = devices.names;
                });
                QMetaObject::invokeMethod(
                    &app, [&] { busy.Stop(); }, Qt::BlockingQueuedConnection);
                const bool judged = run.lead == benchLead;
                const Headline figures = Report(run, loaded, first, writes, names, ticks, reference,
                                                first + 2'500'000, bareLoop, benchCounters,
                                                bench.SchedulingNote(), judged ? goals : notJudged);
                if (run.times.size() == 1) {
                    byLead.emplace_back(long(run.lead.count()), figures);
                }
                if (loaded) {
                    QMetaObject::invokeMethod(
                        &app, [&] { busy.Print(); }, Qt::BlockingQueuedConnection);
                }
            }
            std::printf("\n%s, 10 ms rows, by the timerfd's lead (the bench's own: %lld us):\n",
                        loaded ? "loaded" : "idle", static_cast<long long>(benchLead.count()));
            for (const auto& [us, h] : byLead) {
                std::printf(
                    "  lead %4ld us: lateness p99 against the plan %8.1f us (%6.2fx the "
                    "reference's), CPU per step %6.1f us (%5.2fx)\n",
                    us, h.p99, h.p99 / h.refP99, h.cpu, h.cpu / h.refCpu);
            }
            std::fflush(stdout);
            burning = false;
            for (auto& t : burners) {
                t.join();
            }
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int rc = app.exec();
    controller.join();
    bench.Call([&] {
        runner.Shutdown();
        valve.CloseDevice();
    });
    bench.Stop();
    referenceCard.Close();
    return rc != 0 ? rc : goals.Finish();
}
