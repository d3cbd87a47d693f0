#include "shell/runtime.h"

#include "support/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(RuntimeLanes, OverlappingWorkWaitsInArrivalOrderAndTheRestRunsBesideIt)
{
    shell::Runtime runtime;
    std::mutex mutex;
    std::vector<std::string> ran; // guarded by mutex
    auto record = [&](const std::string& name) {
        std::lock_guard lock(mutex);
        ran.push_back(name);
    };
    auto has_run = [&](const std::string& name) {
        std::lock_guard lock(mutex);
        return std::find(ran.begin(), ran.end(), name) != ran.end();
    };

    std::promise<void> release;
    auto gate = release.get_future().share();
    runtime.run_in_lane({ "path", "/repo" }, [&, gate] {
        gate.wait();
        record("/repo");
    });
    // Beside it: another folder, a name that only starts alike, another domain.
    for (const char* key : { "/other", "/repository" })
        runtime.run_in_lane({ "path", key }, [&, key] { record(key); });
    runtime.run_in_lane({ "memory", "s" }, [&] { record("memory"); });
    // Behind it: a file below it, the whole domain, and the folder again.
    for (const char* key : { "/repo/src/f", "", "/repo" })
        runtime.run_in_lane({ "path", key }, [&, key] { record(std::string("after ") + key); });

    EXPECT_TRUE(eventually([&] { return has_run("/other") && has_run("/repository") && has_run("memory"); }));
    EXPECT_FALSE(has_run("after /repo/src/f"));
    EXPECT_FALSE(has_run("after "));

    release.set_value();
    EXPECT_TRUE(eventually([&] { return has_run("after /repo"); }));
    std::lock_guard lock(mutex);
    const std::vector<std::string> tail(ran.end() - 4, ran.end());
    EXPECT_EQ(tail, (std::vector<std::string> { "/repo", "after /repo/src/f", "after ", "after /repo" }));
}

TEST(RuntimeLanes, StopDropsWaitingWorkAndLetsRunningWorkEnd)
{
    shell::Runtime runtime;
    std::promise<void> release, started;
    auto gate = release.get_future().share();
    std::atomic<bool> first_ended = false, second_ran = false;
    auto dropped = std::make_shared<int>(0);
    runtime.run_in_lane({ "path", "/a" }, [&, gate] {
        started.set_value();
        gate.wait();
        first_ended = true;
    });
    runtime.run_in_lane({ "path", "/a" }, [&, dropped] { second_ran = true; });
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready) << "the first work never started";
    auto stopping = std::async(std::launch::async, [&] { runtime.stop(); });
    // The waiting work, and what it holds, is let go while the running one still runs.
    EXPECT_TRUE(eventually([&] { return dropped.use_count() == 1; }));
    release.set_value();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(first_ended);
    EXPECT_FALSE(second_ran);
}

// A turn is the commands' lane held on another thread: it waits for the commands queued before
// it, holds back those queued after, and is taken at once when no command runs.
TEST(RuntimeCommands, ATurnRunsInCommandOrderOnItsOwnThread)
{
    shell::Runtime runtime;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> first_ended = false;
    runtime.run_command([&, gate] {
        gate.wait();
        first_ended = true;
    });
    auto queued = std::async(std::launch::async, [&] {
        lanes::Turn turn = runtime.take_turn();
        const bool in_order = static_cast<bool>(turn) && first_ended;
        return in_order;
    });
    std::this_thread::sleep_for(20ms);
    release.set_value();
    ASSERT_EQ(queued.wait_for(10s), std::future_status::ready) << "the turn queued behind a command was never granted";
    EXPECT_TRUE(queued.get());

    lanes::Turn held = runtime.take_turn();
    ASSERT_TRUE(held);
    std::atomic<bool> releasing = false;
    std::promise<bool> later;
    runtime.run_command([&] { later.set_value(releasing.load()); });
    std::this_thread::sleep_for(20ms);
    releasing = true;
    held.release();
    auto ran = later.get_future();
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(ran.get());

    runtime.stop();
    EXPECT_FALSE(runtime.take_turn());
}
