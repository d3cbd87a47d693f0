#include "workbench/workbench.h"

#include "mcp/approval.h"
#include "mcp/commands.h"
#include "mcp/control.h"
#include "mcp/server.h"
#include "mcp/state.h"
#include "terminal/pty_manager.h"
#include "shell/headless.h"
#include "shell/runtime.h"
#include "support/invoke.h"
#include "support/temp_dir.h"
#include "support/workbench.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

struct WorkbenchFixture : ::testing::Test, WorkbenchScratch {
};

using Workbench = WorkbenchFixture;

} // namespace

TEST_F(Workbench, SwitchAndApprovalsAreFeatureCalls)
{
    const auto start = [&] { return mcp::start(mcp::host_of(app)); };
    auto on = mcp::set_enabled(bench.mcp_server, bench.data_dir, true, start);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(on->running);
    ASSERT_TRUE(on->endpoint);
    EXPECT_TRUE(on->endpoint->starts_with("http://127.0.0.1:"));
    EXPECT_EQ(temp.read(data / "mcp-enabled.dat"), "true");
    const auto access = mcp::running_access(bench.mcp_server);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->token.size(), 64u);

    auto off = mcp::set_enabled(bench.mcp_server, bench.data_dir, false, start);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->running);
    EXPECT_EQ(mcp::to_json(*off), (Json { { "enabled", false }, { "running", false }, { "endpoint", nullptr } }));
    EXPECT_EQ(temp.read(data / "mcp-enabled.dat"), "false");

    auto reply = std::make_shared<std::promise<bool>>();
    auto answer = reply->get_future();
    {
        std::lock_guard lock(bench.approvals.mutex);
        bench.approvals.pending.emplace("ask-1", mcp::PendingApproval { [reply](mcp::Verdict verdict) { reply->set_value(verdict == mcp::Verdict::Approved); } });
    }
    EXPECT_FALSE(mcp::resolve_approval(bench.approvals, "ask-2", true));
    EXPECT_TRUE(mcp::resolve_approval(bench.approvals, "ask-1", true));
    EXPECT_TRUE(answer.get());
    // Settled once: a second answer finds nothing waiting.
    EXPECT_FALSE(mcp::resolve_approval(bench.approvals, "ask-1", false));
}

// Features reach the shell and the dispatcher only through their commands file.
TEST(Layout, OnlyCommandsFilesIncludeTheShellOrTheDispatcher)
{
    const fs::path source = fs::path(BRAMBLEYARD_SOURCE_DIR) / "src";
    const std::set<std::string> seams { "shell", "dispatch", "desktop", "startup", "bridge" };
    const std::regex include(R"re(#include "(shell|dispatch)/)re");
    std::vector<std::string> offenders;
    for (const auto& folder : fs::directory_iterator(source)) {
        if (!folder.is_directory() || seams.contains(folder.path().filename().string()))
            continue;
        // Subfolders too (mcp/tools/ and the like).
        for (const auto& file : fs::recursive_directory_iterator(folder.path())) {
            const std::string name = file.path().filename().string();
            if (!file.is_regular_file() || name == "commands.cpp" || name == "commands.h")
                continue;
            std::ifstream in(file.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (std::regex_search(text, include))
                offenders.push_back(fs::relative(file.path(), source).string());
        }
    }
    std::sort(offenders.begin(), offenders.end());
    EXPECT_EQ(offenders, std::vector<std::string> {});
}

// The system's error numbers are read in sys/ only; everything else gets its wrappers' results.
TEST(Layout, OnlySysReadsErrno)
{
    const fs::path source = fs::path(BRAMBLEYARD_SOURCE_DIR) / "src";
    const std::regex reads(R"re(\berrno\b|<cerrno>|<errno\.h>)re");
    std::vector<std::string> offenders;
    for (const auto& file : fs::recursive_directory_iterator(source)) {
        const auto relative = fs::relative(file.path(), source);
        if (!file.is_regular_file() || *relative.begin() == "sys")
            continue;
        std::ifstream in(file.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (std::regex_search(text, reads))
            offenders.push_back(relative.string());
    }
    std::sort(offenders.begin(), offenders.end());
    EXPECT_EQ(offenders, std::vector<std::string> {});
}
