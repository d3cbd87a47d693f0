// The kept worker threads: work posted, pieces shared with the caller, failures and shutdown.
#include "core/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(Workers, ShareRunsEveryPieceOnceWithOrWithoutThreads)
{
    struct Case {
        std::size_t threads, pieces;
    };
    for (const Case c : { Case { 0, 0 }, Case { 0, 7 }, Case { 3, 0 }, Case { 3, 1 }, Case { 3, 2000 }, Case { 8, 5 } }) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.pieces << " pieces");
        Workers workers(c.threads);
        EXPECT_LE(workers.threads(), c.threads);
        std::vector<std::atomic<int>> runs(c.pieces);
        // Twice: a second share on the same threads after the first has left its jobs behind.
        for (int round = 0; round < 2; ++round)
            workers.share(c.pieces, [&](std::size_t piece) { ++runs[piece]; });
        for (std::size_t piece = 0; piece < c.pieces; ++piece)
            ASSERT_EQ(runs[piece].load(), 2) << piece;
    }
}

TEST(Workers, ShareThrowsAFailureOnceNoPieceIsRunning)
{
    Workers workers(3);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> running = 0;
        try {
            workers.share(500, [&](std::size_t piece) {
                ++running;
                if (piece == 40) {
                    --running;
                    throw std::runtime_error("piece 40 failed");
                }
                // Enough work that the threads overlap.
                volatile double sum = 0;
                for (int i = 0; i < 2000; ++i)
                    sum = sum + i;
                --running;
            });
            ADD_FAILURE() << "no failure thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "piece 40 failed");
        }
        // The pieces refer to this frame: none may still run once share has returned.
        EXPECT_EQ(running.load(), 0) << "round " << round;
    }
    // The threads are still there for the next share.
    std::atomic<int> count = 0;
    workers.share(100, [&](std::size_t) { ++count; });
    EXPECT_EQ(count.load(), 100);
}

TEST(Workers, PostRunsOnAThreadOfItsOwnAndShutdownDropsWhatIsLeft)
{
    {
        Workers none(0);
        EXPECT_EQ(none.threads(), 0U);
        EXPECT_FALSE(none.post([] { }));
    }
    const auto sentinel = std::make_shared<int>(0);
    {
        // Declared before the pool, so they outlive its thread's last look at them.
        std::atomic<bool> release = false;
        std::atomic<std::thread::id> ran_on;
        Workers workers(1);
        ASSERT_EQ(workers.threads(), 1U);
        ASSERT_TRUE(workers.post([&] {
            ran_on = std::this_thread::get_id();
            ran_on.notify_one();
            release.wait(false);
        }));
        ran_on.wait(std::thread::id());
        EXPECT_NE(ran_on.load(), std::this_thread::get_id());
        // Queued behind the running one: run or dropped at shutdown, never leaked.
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(workers.post([sentinel] { ++*sentinel; }));
        release = true;
        release.notify_one();
    }
    EXPECT_EQ(sentinel.use_count(), 1);
}
