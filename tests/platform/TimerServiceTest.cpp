#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <vector>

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

// With a lead the timerfd goes off ahead of a deadline, without one at it; either way no
// callback runs before its own deadline, in deadline order, and a cancel holds.
class TimerFdLead : public ::testing::TestWithParam<std::chrono::microseconds> {};

TEST_P(TimerFdLead, FiresInOrderNeverEarlyAndHonoursCancel) {
    CTimerFdService timers(GetParam());
    ASSERT_TRUE(timers.Valid());
    std::vector<int> fired;
    std::vector<CTimerService::TimePoint> early;  // deadlines a callback ran before
    QEventLoop loop;
    const auto now = timers.Now();
    const auto arm = [&](CTimerService::TimePoint at, int n, bool last = false) {
        return timers.ArmAt(at, [&, at, n, last] {
            if (timers.Now() < at) {
                early.push_back(at);
            }
            fired.push_back(n);
            if (last) {
                loop.quit();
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
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);  // a guard, not a measurement
    loop.exec();
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(early.empty());
}

INSTANTIATE_TEST_SUITE_P(Leads, TimerFdLead,
                         ::testing::Values(std::chrono::microseconds(0), CTimerFdService::kLead));

// A step that has fallen behind re-arms for a deadline already past: that one runs on the
// next turn of the event loop, after what was posted meanwhile, so a stop from the window
// is never starved by a late sequence.
TEST(TimerFdService, ARearmPastItsDeadlineWaitsForWhatWasPostedMeanwhile) {
    CTimerFdService timers;
    QEventLoop loop;
    std::vector<char> order;
    timers.ArmAt(timers.Now(), [&] {
        order.push_back('s');
        QMetaObject::invokeMethod(
            &loop, [&] { order.push_back('p'); }, Qt::QueuedConnection);
        timers.ArmAt(timers.Now() - 1ms, [&] {
            order.push_back('r');
            loop.quit();
        });
    });
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);  // a guard, not a measurement
    loop.exec();
    EXPECT_EQ(order, (std::vector<char>{'s', 'p', 'r'}));
}

}  // namespace
