#include "core/ids.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(UniqueIds, CounterStartsAtZeroAndIsUniqueAcrossThreads)
{
    // Other tests in this process may have drawn ids already: the "threadsafe" style runs the
    // check in a freshly started copy of the test program, where these are the first ids made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto first = ids::unique_id("terminal");
            const auto second = ids::unique_id("task");
            const bool fresh = first.starts_with("terminal-") && first.ends_with("-0")
                && second.starts_with("task-") && second.ends_with("-1")
                && second.find_first_not_of("task-0123456789abcdef") == std::string::npos;
            std::fprintf(stderr, "%s %s\n", first.c_str(), second.c_str());
            std::_Exit(fresh ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    std::vector<std::vector<std::string>> made(8);
    std::vector<std::thread> threads;
    for (auto& ids : made)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 2000; ++i)
                ids.push_back(ids::unique_id("approval"));
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> all;
    for (const auto& ids : made)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), 8u * 2000u);
}
