#include <gtest/gtest.h>

#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/CBenchThread.h"
#include "platform/CTimerService.h"
#include "tests/platform/RefusingTimers.h"

using namespace std::chrono_literals;

namespace {

TEST(BenchThread, RunsPostsInOrderOnItsOwnThread) {
    CBenchThread bench;
    bench.Start();
    std::vector<int> order;  // touched only on the bench thread until the Call below
    std::atomic<bool> onBench = true;
    for (int i = 0; i < 100; ++i) {
        bench.Post([&, i] {
            order.push_back(i);
            onBench = onBench && bench.IsCurrent();
        });
    }
    std::size_t seen = 0;
    bench.Call([&] { seen = order.size(); });
    EXPECT_EQ(seen, 100u);
    EXPECT_TRUE(onBench);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(BenchThread, TimersRunOnTheBenchAndStopRunsWhatWasPosted) {
    CBenchThread bench;
    bench.Start();
    std::atomic<int> fired = 0;
    bench.Post([&] {
        bench.Timers().ArmAfter(1ms, [&] {
            if (bench.IsCurrent()) {
                fired = 1;
            }
        });
    });
    // Wait for the timer by polling on the bench thread itself: no sleeping test thread.
    while (fired == 0) {
        bench.Call([] {});
        QThread::yieldCurrentThread();
    }
    std::atomic<bool> last = false;
    bench.Post([&] { last = true; });
    bench.Stop();
    EXPECT_TRUE(last);
    bench.Post([] { FAIL() << "runs after the stop"; });
    bench.Call([] { FAIL() << "runs after the stop"; });
}

// A sequence that has fallen behind re-arms each step for a deadline already past: what
// was posted meanwhile (a stop from the window) still runs within a turn, not after the
// sequence. And a chain of requests, each posting the next, keeps no due timer waiting.
TEST(BenchThread, NeitherALateSequenceNorAChainOfRequestsStarvesTheOther) {
    CBenchThread bench;
    ASSERT_TRUE(bench.Start());
    std::string order;  // the bench thread only, until the Call below
    std::binary_semaphore done{0};
    std::function<void(int)> chain = [&](int left) {
        order += 'c';
        if (left > 0) {
            bench.Post([&, left] { chain(left - 1); });
        }
    };
    std::function<void(int)> late = [&](int left) {
        order += 'r';
        if (left > 0) {
            bench.Timers().ArmAt(bench.Timers().Now() - 1ms, [&, left] { late(left - 1); });
            return;
        }
        bench.Post([&] { chain(50); });
        bench.Timers().ArmAt(bench.Timers().Now(), [&] {
            order += 't';
            done.release();
        });
    };
    bench.Post([&] {
        bench.Timers().ArmAt(bench.Timers().Now(), [&] {
            bench.Post([&] { order += 'p'; });
            late(20);
        });
    });
    done.acquire();
    std::string seen;
    bench.Call([&] { seen = order; });
    EXPECT_LT(seen.find('p'), 3u) << seen;
    const std::size_t chainFrom = seen.find('c');
    ASSERT_NE(chainFrom, std::string::npos) << seen;
    EXPECT_LT(seen.find('t'), chainFrom + 3) << seen;
    bench.Stop();
}

// A bench without timers would never close a shutter after AUTO: it does not start, and
// nothing posted to it runs.
TEST(BenchThread, ATimerServiceThatCannotBeMadeKeepsTheBenchFromStarting) {
    CBenchThread bench(
        [] { return std::make_unique<RefusingTimers>("timerfd_create: Too many open files"); });
    bench.Post([] { FAIL() << "runs on a bench without timers"; });
    EXPECT_FALSE(bench.Start());
    EXPECT_EQ(bench.TimerFault(), "timerfd_create: Too many open files");
    EXPECT_FALSE(bench.isRunning());
    EXPECT_FALSE(bench.Call([] { FAIL() << "runs on a bench without timers"; }));
    bench.Stop();
}

// Teardown may meet a Call from another thread: the Call returns whether its function ran
// before the stop or was dropped, and says which. A Call that waits for ever shows here as
// the test's timeout. The caller keeps calling until one is dropped, so that calls land
// before, among and after the stop's own request.
TEST(BenchThread, CallRacingStopAlwaysReturns) {
    for (int round = 0; round < 200; ++round) {
        CBenchThread bench;
        bench.Start();
        std::atomic<int> ran = 0;
        int said = 0;
        std::thread caller([&] {
            while (bench.Call([&] { ++ran; })) {
                ++said;
            }
        });
        bench.Stop();
        caller.join();
        EXPECT_EQ(ran, said) << "round " << round;
    }
}

}  // namespace
