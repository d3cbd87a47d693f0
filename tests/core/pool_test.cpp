#include "core/pool.h"

#include "support/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

pool::Options options(std::size_t threads, std::size_t per_key = 2, int nice = 0)
{
    pool::Options chosen;
    chosen.threads = threads;
    chosen.per_key = per_key;
    chosen.nice = nice;
    chosen.kept = threads;
    return chosen;
}

TEST(Pool, RunsEveryPieceWithAtMostItsThreadsAtOnce)
{
    // Bursts with pauses between them, so threads both pick up work while looking for it and get
    // woken from sleep.
    constexpr std::size_t THREADS = 4;
    pool::Pool pool(options(THREADS));
    std::atomic<int> running { 0 };
    std::atomic<int> most { 0 };
    std::atomic<int> done { 0 };
    int posted = 0;
    for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < 10; ++i, ++posted)
            pool.post(std::to_string(i % 5), [&] {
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

TEST(Pool, OneThreadRunsWorkInPostedOrder)
{
    pool::Pool pool(options(1));
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> release;
    auto gate = release.get_future().share();
    // The first piece holds the only thread, so the rest queue up behind it.
    pool.post("agent", [gate] { gate.wait(); });
    for (int i = 0; i < 50; ++i)
        pool.post("agent", [&, i] {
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

TEST(Pool, StopDropsQueuedWorkAndLetsRunningWorkFinish)
{
    pool::Pool pool(options(1));
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
    pool.post("agent", [&, gate] {
        started = true;
        gate.wait();
        finished = true;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }, 30s));
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> queued = marker;
    pool.post("agent", [marker = std::move(marker)] { ++*marker; });
    ASSERT_FALSE(queued.expired());

    pool.stop();
    EXPECT_TRUE(queued.expired());
    auto later = std::make_shared<int>(0);
    std::weak_ptr<int> refused = later;
    pool.post("agent", [later = std::move(later)] { ++*later; });
    EXPECT_TRUE(refused.expired());

    release.set_value();
    EXPECT_TRUE(eventually([&] { return finished.load(); }, 30s));
}

// One agent's flood runs at most its share of the threads at a time and waits behind its own
// work; another agent's work, posted after all of it, runs as soon as a thread is free.
TEST(Pool, AKeysFloodLeavesThreadsForTheOthers)
{
    constexpr std::size_t THREADS = 4, PER_KEY = 2;
    pool::Pool pool(options(THREADS, PER_KEY));
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> flood_running { 0 }, flood_most { 0 }, flood_done { 0 };
    constexpr int FLOOD = 100;
    for (int i = 0; i < FLOOD; ++i)
        pool.post("greedy", [&, gate] {
            const int now = ++flood_running;
            int seen = flood_most.load();
            while (now > seen && !flood_most.compare_exchange_weak(seen, now)) { }
            gate.wait();
            --flood_running;
            ++flood_done;
        });
    ASSERT_TRUE(eventually([&] { return flood_running == static_cast<int>(PER_KEY); }, 30s));
    std::atomic<int> others { 0 };
    for (const char* key : { "a", "b", "a" })
        pool.post(key, [&] { ++others; });
    EXPECT_TRUE(eventually([&] { return others == 3; }, 30s)) << "another agent waited behind the flood";
    EXPECT_EQ(flood_done, 0);
    release.set_value();
    ASSERT_TRUE(eventually([&] { return flood_done == FLOOD; }, 30s));
    EXPECT_EQ(flood_most, static_cast<int>(PER_KEY));
}

// A piece that takes its place along (work that goes on in a lane) keeps its key's share while
// the place is held elsewhere, yet gives its thread back: the key's next piece waits for the
// place, another key's work runs on the freed thread meanwhile.
TEST(Pool, AKeptPlaceHoldsTheKeysShareButNoThread)
{
    pool::Pool pool(options(1, 1));
    std::mutex mutex;
    pool::Place kept; // guarded by mutex
    std::atomic<bool> second_ran { false }, other_ran { false };
    pool.post("agent", [&](pool::Place place) {
        std::lock_guard lock(mutex);
        kept = std::move(place);
    });
    pool.post("agent", [&] { second_ran = true; });
    pool.post("other", [&] { other_ran = true; });
    ASSERT_TRUE(eventually([&] { return other_ran.load(); }, 30s)) << "the only thread was held";
    EXPECT_FALSE(second_ran) << "the key ran beyond its share";
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(kept);
        kept.reset();
    }
    EXPECT_TRUE(eventually([&] { return second_ran.load(); }, 30s)) << "a place given back started nothing";
}

// A piece that ends gives its key's share back at once, on a thread started for it as on one
// woken for it: with one piece of a key at a time, every piece still runs, in order.
TEST(Pool, EachPieceGivesItsKeysShareBackAsItEnds)
{
    pool::Pool pool(options(3, 1));
    std::mutex mutex;
    std::vector<int> order; // guarded by mutex
    constexpr int PIECES = 6;
    for (int i = 0; i < PIECES; ++i)
        pool.post("agent", [&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == PIECES;
    }, 30s)) << "a share was kept after its piece ended";
    std::lock_guard lock(mutex);
    for (int i = 0; i < PIECES; ++i)
        EXPECT_EQ(order[i], i);
}

// The threads run at the pool's lower priority, and so do the programs they start.
TEST(Pool, ThreadsRunAtThePoolsPriority)
{
    const int base = ::getpriority(PRIO_PROCESS, 0);
    pool::Pool pool(options(2, 2, 5));
    std::promise<int> seen;
    pool.post("agent", [&] { seen.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
    auto priority = seen.get_future();
    ASSERT_EQ(priority.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(priority.get(), std::min(base + 5, 19));
}

} // namespace
