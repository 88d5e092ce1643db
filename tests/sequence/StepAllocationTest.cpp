// A run's steps take no memory from the heap: a step of 10 ms VALVE rows that allocates
// can meet a page fault or malloc's arena lock held by the window thread, and come late.
// The real runner, valve driver and simulated card, on a thread of their own with the
// manual clock; the control texts and the run's time view on the test's thread, which
// takes each step's notice as the window does. Every allocation on the steps' thread is
// counted between the marks around the steps, after one cycle to settle in.
#include <execinfo.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <semaphore>
#include <thread>

#include "controls/CControlTexts.h"
#include "controls/ControlId.h"
#include "devices/valves/CValveControl.h"
#include "hub/CTappedOutput.h"
#include "platform/CDaqOutput.h"
#include "platform/CLatestPost.h"
#include "platform/CManualTimerService.h"
#include "sequence/CActionList.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"
#include "tests/ScopedEnv.h"
#include "tests/controls/TextsOwner.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELK_SANITIZED 1
#endif

namespace {

// Where the counted allocations came from, the first few, for the failure's message.
constexpr int kTraced = 4;
constexpr int kDepth = 24;
std::atomic<long> gCounted = 0;
void* gTraces[kTraced][kDepth];
int gDepths[kTraced];
thread_local bool tCounting = false;

[[maybe_unused]] void Count() {
    if (!tCounting) {
        return;
    }
    const long n = gCounted.fetch_add(1);
    if (n < kTraced) {
        tCounting = false;
        gDepths[n] = ::backtrace(gTraces[n], kDepth);
        tCounting = true;
    }
}

// Counts on this thread while it lives.
struct Counting {
    Counting() { tCounting = true; }
    ~Counting() { tCounting = false; }
};
// Not counted on this thread while it lives: the manual clock's own queue.
struct Uncounted {
    Uncounted() : was(std::exchange(tCounting, false)) {}
    ~Uncounted() { tCounting = was; }
    bool was;
};

}  // namespace

#ifndef ZELK_SANITIZED
// Qt's texts and lists take their memory from malloc, the standard library's from
// operator new: both are counted. glibc's own entry points do the work.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    Count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    Count();
    return __libc_realloc(p, size);
}
void free(void* p) {
    __libc_free(p);
}
}

namespace {
void* Allocate(std::size_t size, std::size_t align = 0) {
    Count();
    void* p = align > alignof(std::max_align_t) ? __libc_memalign(align, size)
                                                : __libc_malloc(size != 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return Allocate(size, std::size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return Allocate(size, std::size_t(align));
}
void operator delete(void* p) noexcept {
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    __libc_free(p);
}
#endif

namespace {

// The manual clock, its queue's own allocations counted apart from the step's.
class ApartTimers : public CTimerService {
public:
    TimePoint Now() const override { return clock.Now(); }
    TimerId ArmAt(TimePoint deadline, Callback callback) override {
        const long before = gCounted.load();
        const Uncounted apart;
        const TimerId id = clock.ArmAt(deadline, std::move(callback));
        queueAllocations += gCounted.load() - before;
        return id;
    }
    void Cancel(TimerId id) override {
        const Uncounted apart;
        clock.Cancel(id);
    }
    CManualTimerService clock;
    long queueAllocations = 0;
};

// The bench's side of a run as far as VALVE rows go: the valve driver, and the run's
// time handed to the window. The run record is left out.
class Devices : public CRunnerDevices {
public:
    Devices(CValveControl& valves, CLatestPost<RunTime::Report>& view)
        : valves(valves), view(view) {}
    int ShowMask(const QString&) override { return 1; }
    void ApplyUVText(const QString&) override {}
    void ApplyValveText(const QString& text) override { valves.ApplyValveText(text); }
    void ApplyPress(const QString&) override {}
    void RunReported(const RunTime::Report& report) override { view.Post(report); }

private:
    CValveControl& valves;
    CLatestPost<RunTime::Report>& view;
};

QString Traces() {
    QString text;
    for (int i = 0; i < std::min<long>(gCounted.load(), kTraced); ++i) {
        char** names = ::backtrace_symbols(gTraces[i], gDepths[i]);
        text += QStringLiteral("allocation %1:\n").arg(i + 1);
        for (int f = 1; f < gDepths[i] && names != nullptr; ++f) {
            text += QStringLiteral("  %1\n").arg(QString::fromLocal8Bit(names[f]));
        }
        std::free(names);
    }
    return text;
}

TEST(StepAllocation, ValveRowsTakeNothingFromTheHeap) {
#ifdef ZELK_SANITIZED
    GTEST_SKIP() << "a sanitizer keeps the heap's entry points for itself";
#endif
    const ScopedEnv simulated(CDaqOutput::kSimVariable, "1");
    const ScopedEnv noLog("ZELK_DAQ_SIM_LOG");
    void* warm[1];
    ::backtrace(warm, 1);  // loads the unwinder now, not inside a counted step
    {
        // The count sees both kinds of allocation.
        const Counting counted;
        const QString text = QStringLiteral("%1 : ").arg(12);
        const auto number = std::make_unique<int>(1);
    }
    ASSERT_EQ(gCounted.exchange(0), 2);

    TextsOwner window;
    window.texts.SetText(ControlId::Cycles, QStringLiteral("4"));
    CActionList list;
    const struct {
        const char* time;
        const char* valves;
        bool checked;
    } rows[] = {
        {"10", "[10000000][00000000][00000001][00000000]", true},
        {"20", "all on", true},
        {"10", "[1]", true},
        {"15", "all on", false},
        {"10", "ALL OFF", true},
        {"12", "[01][][11111111]", true},
    };
    int steps = 0;
    for (int r = 0; r < int(std::size(rows)); ++r) {
        list.InsertRow(r, QString::number(r + 1));
        list.SetCell(r, CActionList::ColAction, QStringLiteral("VALVE"));
        list.SetCell(r, CActionList::ColName, QString::fromLatin1(rows[r].valves));
        list.SetCell(r, CActionList::ColTime, QString::fromLatin1(rows[r].time));
        list.SetChecked(r, rows[r].checked);
        steps += rows[r].checked ? 1 : 0;
    }
    int reports = 0;
    CLatestPost<RunTime::Report> view([&](RunTime::Report&) { ++reports; });

    // The steps' thread and the window take turns: a step, then the window takes what it
    // posted, as a window that keeps up does.
    std::binary_semaphore stepDone{0};
    std::binary_semaphore windowDone{0};
    std::atomic<bool> finished = false;
    long queueAllocations = 0;
    std::uint32_t guardWord = 0;
    std::thread bench([&] {
        ApartTimers timers;
        auto card = std::make_unique<CTappedOutput>(
            std::make_unique<CDaqOutput>(),
            [&guardWord](int, std::uint8_t, const CTappedOutput::Image& image, int) {
                // What the hub hands the shutter guard of each write.
                guardWord = std::uint32_t(image[0]) | image[1] << 8 | image[2] << 16 |
                            std::uint32_t(image[3]) << 24;
            });
        CValveControl valves(window, std::move(card));
        valves.Attach();
        Devices devices(valves, view);
        CSequenceRunner runner(window.texts, list, devices);
        runner.Attach(&timers);
        runner.OnActionRun();
        const auto step = [&] {
            timers.clock.AdvanceTo(*timers.clock.NextDeadline());
            stepDone.release();
            windowDone.acquire();
        };
        for (int s = 0; s < steps; ++s) {
            step();
        }
        {
            const Counting counted;
            for (int s = 0; s < 2 * steps; ++s) {
                step();
            }
        }
        queueAllocations = timers.queueAllocations;
        EXPECT_TRUE(runner.IsRunning());
        EXPECT_EQ(runner.Where().row, 6);
        runner.StopRun();
        finished = true;
        stepDone.release();
    });
    while (!finished) {
        stepDone.acquire();
        QCoreApplication::processEvents();
        windowDone.release();
    }
    bench.join();

    EXPECT_EQ(gCounted.load(), 0) << qPrintable(Traces());
    // The window saw the steps: the marks of the last row, its status, the run's time.
    EXPECT_EQ(window.texts.Text(ControlId::Status), "6 : [01][][11111111]");
    EXPECT_EQ(window.texts.Text(ControlId::Cycle), "3 / 4");
    EXPECT_EQ(window.texts.ValveMarks(), 0x0000FF02u);
    EXPECT_EQ(guardWord, 0x0000FF02u);
    EXPECT_GT(reports, 3 * steps);
    // The manual clock's queue is the test's, not the bench's: said, not judged.
    RecordProperty("timer_queue_allocations", int(queueAllocations));
    std::printf("timer queue allocations over %d steps: %ld\n", 2 * steps, queueAllocations);
}

}  // namespace
