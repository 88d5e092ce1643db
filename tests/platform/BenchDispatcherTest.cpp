#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <semaphore>
#include <vector>

#include "platform/CBenchDispatcher.h"

using namespace std::chrono_literals;

namespace {

// Only a guard against a hang: every wait below ends on an event. The standard library's
// semaphores, which ThreadSanitizer sees through, where Qt's it cannot.
constexpr auto kGuard = std::chrono::seconds(20);
using Semaphore = std::counting_semaphore<8>;

// A thread on the bench's own event loop, and a way to run code on it.
class LoopThread {
public:
    LoopThread() {
        auto* dispatcher = new CBenchDispatcher;
        EXPECT_EQ(dispatcher->Fault(), QString());
        thread.setEventDispatcher(dispatcher);
        context.moveToThread(&thread);
        thread.start();
    }
    ~LoopThread() {
        thread.quit();
        thread.wait();
    }
    // Runs fn on the thread and waits for it.
    void Run(const std::function<void()>& fn) {
        Semaphore done{0};
        QMetaObject::invokeMethod(&context, [&] {
            fn();
            done.release();
        });
        EXPECT_TRUE(done.try_acquire_for(kGuard));
    }
    QObject& Context() { return context; }
    QThread thread;

private:
    QObject context;
};

// Each kind of readiness reaches its notifier on the loop's thread, woken from another.
struct Readiness {
    const char* name;
    QSocketNotifier::Type type;
    // Makes the descriptor ready from the test's thread; gets the pair of a socketpair.
    std::function<void(int fds[2])> makeReady;
};

class BenchDispatcherReadiness : public ::testing::TestWithParam<Readiness> {};

TEST_P(BenchDispatcherReadiness, ReachesTheNotifierOnItsThread) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    LoopThread loop;
    Semaphore activated{0};
    std::unique_ptr<QSocketNotifier> notifier;
    bool onThread = false;
    loop.Run([&] {
        notifier = std::make_unique<QSocketNotifier>(fds[0], GetParam().type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
            onThread = QThread::currentThread() == &loop.thread;
            notifier->setEnabled(false);  // level-triggered: quiet it once heard
            activated.release();
        });
    });
    GetParam().makeReady(fds);
    EXPECT_TRUE(activated.try_acquire_for(kGuard));
    EXPECT_TRUE(onThread);
    loop.Run([&] { notifier.reset(); });
    ::close(fds[0]);
    if (fds[1] >= 0) {
        ::close(fds[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BenchDispatcherReadiness,
    ::testing::Values(Readiness{"Data", QSocketNotifier::Read,
                                [](int fds[2]) { ASSERT_EQ(::write(fds[1], "x", 1), 1); }},
                      // A link that went away wakes its reader, which learns of it by reading.
                      Readiness{"HangUp", QSocketNotifier::Read,
                                [](int fds[2]) {
                                    ::close(fds[1]);
                                    fds[1] = -1;
                                }},
                      Readiness{"Writable", QSocketNotifier::Write, [](int*) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A port closed by one of its handlers takes both notifiers of its descriptor away; the
// loop must not deliver the other readiness of the same turn to a deleted notifier.
TEST(BenchDispatcher, AHandlerMayDeleteTheOtherNotifierOfItsDescriptor) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);  // readable and writable at once
    LoopThread loop;
    Semaphore closed{0};
    int heard = 0;
    loop.Run([&] {
        auto* reader = new QSocketNotifier(fds[0], QSocketNotifier::Read, &loop.Context());
        auto* writer = new QSocketNotifier(fds[0], QSocketNotifier::Write, &loop.Context());
        for (QSocketNotifier* n : {reader, writer}) {
            QObject::connect(n, &QSocketNotifier::activated, [&, reader, writer] {
                ++heard;
                delete reader;
                delete writer;
                closed.release();
            });
        }
    });
    EXPECT_TRUE(closed.try_acquire_for(kGuard));
    loop.Run([] {});  // a further turn: nothing reaches the deleted notifiers
    EXPECT_EQ(heard, 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Queued calls from another thread run in the order posted, Qt timers fire (once, and
// repeating until stopped), and a quit from another thread ends the loop.
TEST(BenchDispatcher, RunsPostedEventsInOrderAndQtTimers) {
    LoopThread loop;
    std::vector<int> order;  // the loop's thread only, until the Run below
    for (int i = 0; i < 200; ++i) {
        QMetaObject::invokeMethod(&loop.Context(), [&order, i] { order.push_back(i); });
    }
    std::size_t seen = 0;
    loop.Run([&] { seen = order.size(); });
    ASSERT_EQ(seen, 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[std::size_t(i)], i);
    }

    Semaphore ticked{0};
    std::unique_ptr<QTimer> repeating;
    int ticks = 0;
    int remaining = -2;
    loop.Run([&] {
        QTimer::singleShot(1ms, &loop.Context(), [&] { ticked.release(); });
        repeating = std::make_unique<QTimer>();
        repeating->setInterval(1ms);
        QObject::connect(repeating.get(), &QTimer::timeout, [&] {
            if (++ticks == 3) {
                repeating->stop();
                ticked.release();
            }
        });
        repeating->start();
        QTimer idle;
        idle.start(1h);
        remaining = idle.remainingTime();
    });
    EXPECT_TRUE(ticked.try_acquire_for(kGuard));
    EXPECT_TRUE(ticked.try_acquire_for(kGuard));
    EXPECT_GT(remaining, 3'000'000);
    loop.Run([&] {
        EXPECT_EQ(ticks, 3);
        repeating.reset();
    });
    loop.thread.quit();
    EXPECT_TRUE(loop.thread.wait(QDeadlineTimer(kGuard)));
}

}  // namespace
