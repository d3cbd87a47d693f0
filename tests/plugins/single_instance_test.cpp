#include "plugins/single_instance.h"

#include "support/processes.h"
#include "support/temp_dir.h"
#include "sys/file.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(SingleInstance, LaterLaunchesReachTheRunningOneAndEnd)
{
    TempDir dir;
    const auto path = dir.path / "run" / "app.sock";
    // A file left behind by an instance that ended does not count as one running.
    ASSERT_TRUE(sys::create_directories(path.parent_path()));
    ASSERT_TRUE(sys::replace_file(path, "stale"));

    std::atomic<int> first_told { 0 };
    auto first = plugins::claim_instance(path, [&] { ++first_told; });
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, plugins::Launch::First);

    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        std::atomic<int> later_told { 0 };
        auto later = plugins::claim_instance(path, [&] { ++later_told; });
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ(*later, plugins::Launch::Second);
        EXPECT_TRUE(eventually([&] { return first_told.load() >= launch; }));
        EXPECT_EQ(later_told.load(), 0);
    }
}

TEST(SingleInstance, SocketIsKeyedByIdentifierAndDataFolder)
{
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    const auto a = plugins::instance_socket_path("com.example.app", "/home/a/.local/share/com.example.app");
    const auto b = plugins::instance_socket_path("com.example.app", "/tmp/other/com.example.app");
    EXPECT_EQ(a.parent_path(), "/run/user/1000");
    EXPECT_TRUE(a.filename().string().starts_with("com.example.app-"));
    EXPECT_NE(a, b);
    EXPECT_EQ(a, plugins::instance_socket_path("com.example.app", "/home/a/.local/share/com.example.app"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(plugins::instance_socket_path("x", "/data/x").parent_path(), "/data/x");
}

} // namespace
