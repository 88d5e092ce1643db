#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <tuple>
#include <vector>

#include "platform/CBenchDispatcher.h"
#include "platform/CManualTimerService.h"
#include "platform/CTimerFdService.h"
#include "platform/CTimerQueue.h"

using namespace std::chrono_literals;

namespace {

TEST(ManualTimerService, FiresInDeadlineOrderAtEachDeadline) {
    CManualTimerService timers;
    const auto start = timers.Now();
    std::vector<std::pair<int, CTimerService::Duration>> fired;
    auto note = [&](int tag) {
        return [&, tag] { fired.emplace_back(tag, timers.Now() - start); };
    };
    timers.ArmAfter(30ms, note(3));
    timers.ArmAfter(10ms, note(1));
    timers.ArmAfter(10ms, note(2));  // same deadline: armed later, fires later
    timers.Advance(25ms);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, CTimerService::Duration(10ms)));
    EXPECT_EQ(fired[1], std::make_pair(2, CTimerService::Duration(10ms)));
    EXPECT_EQ(timers.Now() - start, 25ms);
    timers.Advance(5ms);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[2].second, 30ms);
}

TEST(ManualTimerService, CallbacksMayCancelAndRearm) {
    CManualTimerService timers;
    int ticks = 0;
    CTimerService::TimerId other = timers.ArmAfter(15ms, [&] { ticks += 100; });
    std::function<void()> tick = [&] {
        ++ticks;
        timers.Cancel(other);  // cancelling twice, and a fired id, is harmless
        if (ticks < 3) {
            timers.ArmAfter(10ms, tick);
        }
    };
    timers.ArmAfter(10ms, tick);
    timers.Advance(1s);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(timers.Idle());
    timers.Cancel(0);
}

TEST(ManualTimerService, PastDeadlineFiresAtOnce) {
    CManualTimerService timers;
    bool fired = false;
    timers.ArmAt(timers.Now() - 5s, [&] { fired = true; });
    timers.Advance(0ms);
    EXPECT_TRUE(fired);
}

// The timer queue of both services, alone: same deadlines in the order armed, the ids of
// fired and cancelled timers never reaching a timer armed later in their place, and the
// timers armed since a wake-up kept for the next.
TEST(TimerQueue, KeepsOrderAndNeverLetsAStaleIdCancelAnotherTimer) {
    CTimerQueue queue(2);  // small, so that the slots are reused and the heap grows
    const CTimerService::TimePoint t0{std::chrono::seconds(100)};
    std::vector<int> fired;
    const auto note = [&](int n) { return [&fired, n] { fired.push_back(n); }; };
    const auto a = queue.Add(t0 + 5ms, note(5));
    queue.Add(t0 + 1ms, note(1));
    queue.Add(t0 + 3ms, note(31));
    queue.Add(t0 + 3ms, note(32));
    queue.Add(t0 + 2ms, note(2));
    queue.Remove(a);
    // a's slot goes to the next timer; a's id must not reach it.
    const auto b = queue.Add(t0 + 4ms, note(4));
    queue.Remove(a);
    EXPECT_NE(a, b);
    const auto before = queue.NextId();
    queue.Add(t0, note(0));  // armed after the wake-up: waits for the next one
    EXPECT_EQ(queue.Earliest(), t0);
    EXPECT_EQ(queue.Earliest(before), t0 + 1ms);
    while (auto cb = queue.TakeDue(t0 + 10ms, before)) {
        (*cb)();
    }
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 31, 32, 4}));
    ASSERT_TRUE(queue.TakeDue(t0));
    EXPECT_TRUE(queue.Empty());
    queue.Remove(b);  // fired: nothing
    EXPECT_TRUE(queue.Empty());
}

// The service on the loops it meets: Qt's own (the window's, with a timerfd), the bench's
// (which waits for the deadlines itself), and the bench's on a kernel without epoll_pwait2
// (a timerfd again).
struct Loop {
    const char* name;
    std::function<QAbstractEventDispatcher*()> make;  // empty: Qt's own
    bool waitsForDeadlines;
};

const Loop kLoops[] = {
    {"QtLoop", {}, false},
    {"BenchLoop", [] { return new CBenchDispatcher; }, true},
    {"BenchLoopWithoutPwait2", [] { return new CBenchDispatcher(nullptr, false); }, false},
};

// Only a guard against a hang: every wait ends on a callback.
constexpr auto kGuard = std::chrono::seconds(20);

// Makes the services on a new thread on `loop`, runs `arm` there, and waits until a
// callback calls its finish; the services end on their thread.
void OnLoop(const Loop& loop, std::chrono::nanoseconds lead, int services,
            const std::function<void(std::vector<std::unique_ptr<CTimerFdService>>&,
                                     const std::function<void()>& finish)>& arm) {
    QThread thread;
    if (loop.make) {
        thread.setEventDispatcher(loop.make());
    }
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    std::binary_semaphore finished{0};
    std::vector<std::unique_ptr<CTimerFdService>> timers;
    QMetaObject::invokeMethod(&context, [&] {
        for (int i = 0; i < services; ++i) {
            timers.push_back(std::make_unique<CTimerFdService>(lead));
            EXPECT_TRUE(timers.back()->Valid());
            // Only the first service on a loop has the loop's own wait.
            EXPECT_EQ(timers.back()->OnBenchLoop(), loop.waitsForDeadlines && i == 0);
        }
        arm(timers, [&] { finished.release(); });
    });
    EXPECT_TRUE(finished.try_acquire_for(kGuard));
    QMetaObject::invokeMethod(
        &context, [&] { timers.clear(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

// With a lead the service wakes ahead of a deadline, without one at it; either way no
// callback runs before its own deadline, in deadline order, and a cancel holds.
class TimerFdService
    : public ::testing::TestWithParam<std::tuple<Loop, std::chrono::microseconds>> {};

TEST_P(TimerFdService, FiresInOrderNeverEarlyAndHonoursCancel) {
    const auto [loop, lead] = GetParam();
    std::vector<int> fired;
    std::vector<CTimerService::TimePoint> early;  // deadlines a callback ran before
    OnLoop(loop, lead, 1, [&](auto& services, const std::function<void()>& finish) {
        CTimerFdService& timers = *services[0];
        const auto now = timers.Now();
        const auto arm = [&, finish](CTimerService::TimePoint at, int n, bool last = false) {
            return timers.ArmAt(at, [&, at, n, last, finish] {
                if (timers.Now() < at) {
                    early.push_back(at);
                }
                fired.push_back(n);
                if (last) {
                    finish();
                }
            });
        };
        arm(now + 2ms, 2);
        // Within the lead of the one before: with a lead both run on one wake-up.
        arm(now + 2ms + CTimerFdService::kLead / 2, 3);
        const auto cancelled = arm(now + 1ms, 99);
        arm(now - 1s, 1);  // already past
        arm(now + 4ms, 4, true);
        timers.Cancel(cancelled);
    });
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(early.empty());
}

// A step that has fallen behind re-arms for a deadline already past: that one runs on the
// next turn of the event loop, after what was posted meanwhile, so a stop from the window
// is never starved by a late sequence.
TEST_P(TimerFdService, ARearmPastItsDeadlineWaitsForWhatWasPostedMeanwhile) {
    const auto [loop, lead] = GetParam();
    std::vector<char> order;
    OnLoop(loop, lead, 1, [&](auto& services, const std::function<void()>& finish) {
        CTimerFdService& timers = *services[0];
        timers.ArmAt(timers.Now(), [&, finish] {
            order.push_back('s');
            QMetaObject::invokeMethod(
                &timers, [&] { order.push_back('p'); }, Qt::QueuedConnection);
            timers.ArmAt(timers.Now() - 1ms, [&, finish] {
                order.push_back('r');
                finish();
            });
        });
    });
    EXPECT_EQ(order, (std::vector<char>{'s', 'p', 'r'}));
}

// A second service on a bench loop keeps a timerfd; both keep time, interleaved, and once
// the first is gone a new one has the loop's wait again.
TEST_P(TimerFdService, TwoServicesOnOneLoopBothKeepTime) {
    const auto [loop, lead] = GetParam();
    std::vector<int> fired;
    bool renewedWaitsOnLoop = false;
    OnLoop(loop, lead, 2, [&](auto& services, const std::function<void()>& finish) {
        CTimerFdService& first = *services[0];
        CTimerFdService& second = *services[1];
        const auto now = first.Now();
        first.ArmAt(now + 1ms, [&] { fired.push_back(1); });
        second.ArmAt(now + 2ms, [&] { fired.push_back(2); });
        first.ArmAt(now + 3ms, [&] { fired.push_back(3); });
        second.ArmAt(now + 4ms, [&, finish, l = lead] {
            fired.push_back(4);
            // Not from inside a callback of the service that ends.
            QTimer::singleShot(0, [&, finish, l] {
                services.clear();
                services.push_back(std::make_unique<CTimerFdService>(l));
                renewedWaitsOnLoop = services[0]->OnBenchLoop();
                finish();
            });
        });
    });
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(renewedWaitsOnLoop, loop.waitsForDeadlines);
}

INSTANTIATE_TEST_SUITE_P(LoopsAndLeads, TimerFdService,
                         ::testing::Combine(::testing::ValuesIn(kLoops),
                                            ::testing::Values(std::chrono::microseconds(0),
                                                              CTimerFdService::kLead)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "Lead" +
                                    std::to_string(std::get<1>(info.param).count()) + "us";
                         });

}  // namespace
