#include "mcp/body_pool.h"

#include "support/processes.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(McpBodyPool, RunsEveryPieceWithAtMostItsThreadsAtOnce)
{
    // Bursts with pauses between them, so threads both pick up work while looking for it and get
    // woken from sleep.
    constexpr std::size_t THREADS = 4;
    mcp::BodyPool pool(THREADS);
    std::atomic<int> running { 0 };
    std::atomic<int> most { 0 };
    std::atomic<int> done { 0 };
    int posted = 0;
    for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < 10; ++i, ++posted)
            pool.post([&] {
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) { }
                std::this_thread::sleep_for(100us);
                --running;
                ++done;
            });
        ASSERT_TRUE(eventually([&] { return done == posted; }, 30s));
        if (burst % 2 == 0)
            std::this_thread::sleep_for(2ms);
    }
    EXPECT_LE(most.load(), static_cast<int>(THREADS));
    EXPECT_GT(most.load(), 1);
}

TEST(McpBodyPool, OneThreadRunsWorkInPostedOrder)
{
    mcp::BodyPool pool(1);
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> release;
    auto gate = release.get_future().share();
    // The first piece holds the only thread, so the rest queue up behind it.
    pool.post([gate] { gate.wait(); });
    for (int i = 0; i < 50; ++i)
        pool.post([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    release.set_value();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 50;
    }, 30s));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(McpBodyPool, StopDropsQueuedWorkAndLetsRunningWorkFinish)
{
    mcp::BodyPool pool(1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
    pool.post([&, gate] {
        started = true;
        gate.wait();
        finished = true;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }, 30s));
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> queued = marker;
    pool.post([marker = std::move(marker)] { ++*marker; });
    ASSERT_FALSE(queued.expired());

    pool.stop();
    EXPECT_TRUE(queued.expired());
    auto later = std::make_shared<int>(0);
    std::weak_ptr<int> refused = later;
    pool.post([later = std::move(later)] { ++*later; });
    EXPECT_TRUE(refused.expired());

    release.set_value();
    EXPECT_TRUE(eventually([&] { return finished.load(); }, 30s));
}

} // namespace
