#include <gtest/gtest.h>
#include <signal.h>

#include <QList>

#include "platform/CSignalWatcher.h"
#include "tests/serial/PtyPeer.h"

namespace {

bool Ignored(int number) {
    struct sigaction now {};
    ::sigaction(number, nullptr, &now);
    return now.sa_handler == SIG_IGN;
}

// The signals that end the program arrive in the event loop, one notice each and in
// order, instead of ending the process; once the watcher goes, their earlier handling is
// back.
TEST(SignalWatcher, BringsEachSignalIntoTheEventLoop) {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    {
        CSignalWatcher watcher({SIGHUP, SIGINT});
        ASSERT_TRUE(watcher.Error().isEmpty()) << watcher.Error().toStdString();
        EXPECT_FALSE(Ignored(SIGHUP));
        QList<int> caught;
        QObject::connect(&watcher, &CSignalWatcher::caught, [&](int number) { caught << number; });
        ::raise(SIGHUP);
        ::raise(SIGINT);
        ::raise(SIGHUP);
        ASSERT_TRUE(ProcessUntil([&] { return caught.size() == 3; }));
        EXPECT_EQ(caught, (QList<int>{SIGHUP, SIGINT, SIGHUP}));
        // A second watcher would steal the first one's signals.
        const CSignalWatcher second({SIGHUP});
        EXPECT_FALSE(second.Error().isEmpty());
    }
    EXPECT_TRUE(Ignored(SIGHUP));
    EXPECT_TRUE(Ignored(SIGINT));
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

}  // namespace
