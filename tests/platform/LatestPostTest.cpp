#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/CLatestPost.h"
#include "tests/serial/PtyPeer.h"

// The bench thread hands values to the window as fast as it likes: the window takes only
// the newest it has not taken, in order, never one twice, and always the last one. Under
// ThreadSanitizer this is also the test that the buffers change hands cleanly.
TEST(LatestPost, TheOwnerTakesTheNewestInOrderAndAlwaysTheLast) {
    std::vector<int> taken;
    CLatestPost<int> post([&](int& value) { taken.push_back(value); });
    constexpr int kValues = 20'000;
    std::atomic<bool> done = false;
    std::thread bench([&] {
        for (int i = 1; i <= kValues; ++i) {
            post.Post(i);
        }
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents();
    }
    bench.join();
    ASSERT_TRUE(ProcessUntil([&] { return !taken.empty() && taken.back() == kValues; }));
    for (std::size_t i = 1; i < taken.size(); ++i) {
        ASSERT_LT(taken[i - 1], taken[i]);
    }
    // Nothing more comes once the last was taken.
    QCoreApplication::processEvents();
    EXPECT_EQ(taken.back(), kValues);
}

// A value posted and never taken goes with the object.
TEST(LatestPost, AnUntakenValueGoesWithIt) {
    auto counted = std::make_shared<int>(7);
    {
        CLatestPost<std::shared_ptr<int>> post([](std::shared_ptr<int>&) {});
        post.Post(counted);
        post.Post(counted);
    }
    EXPECT_EQ(counted.use_count(), 1);
}
