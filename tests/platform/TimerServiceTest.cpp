#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <vector>

#include "platform/CManualTimerService.h"
#include "platform/CTimerFdService.h"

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

// The timerfd goes off ahead of a deadline; no callback may run before its own.
TEST(TimerFdService, FiresInOrderNeverEarlyAndHonoursCancel) {
    CTimerFdService timers;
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
    // Within the lead of the one before: both run on one wake-up, each at its own time.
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

}  // namespace
