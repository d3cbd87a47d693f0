#include "mcp/server.h"

#include "mcp/state.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "support/invoke.h"
#include "support/loopback.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The status line, and " closed" when the server closed the kept-alive connection after it.
std::string request_status(std::uint16_t port, const std::string& authorization)
{
    const auto answer = post_mcp(port, authorization, true);
    return answer.status_line + (answer.closed ? " closed" : "");
}

// Lowers this process's descriptor limit for the test's lifetime.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(soft, m_saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved {};
};

class McpListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home);
        temp.write("data/mcp-enabled.dat", "true");
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
        ASSERT_TRUE(startup::setup(app));
        auto& state = app.state<mcp::McpServerState>();
        std::lock_guard lock(state.mutex);
        ASSERT_TRUE(state.runtime);
        runtime = *state.runtime;
    }

    void TearDown() override
    {
        if (runtime.task)
            runtime.task->abort();
    }

    std::string bearer() const { return "Bearer " + runtime.token; }

    // Some answer came to a request with the token, and it was no refusal of it.
    ::testing::AssertionResult answered_with_token() const
    {
        const auto status = request_status(runtime.port, bearer());
        if (status.starts_with("HTTP/1.1 ") && !status.starts_with("HTTP/1.1 401"))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "answer: \"" << status << "\"";
    }

    TempDir temp;
    std::filesystem::path home = temp.path / "home";
    ScopedEnv env { { "HOME", home.string() }, { "SHELL", "/bin/sh" } };
    shell::HeadlessApp app { temp.path / "data" };
    mcp::McpRuntime runtime;
};

} // namespace

TEST_F(McpListener, ARefusedRequestClosesItsConnection)
{
    EXPECT_EQ(request_status(runtime.port, ""), "HTTP/1.1 401 Unauthorized closed");
    EXPECT_EQ(request_status(runtime.port, "Bearer wrong"), "HTTP/1.1 401 Unauthorized closed");
    EXPECT_TRUE(answered_with_token());
}

// Any local process may open connections. Idle ones without the token must not use up the
// app's descriptors, nor stop the listener.
TEST_F(McpListener, IdleConnectionsWithoutTheTokenStarveNothing)
{
    constexpr int IDLE = 2000;
    // Room for the idle connections' own ends and a few hundred more: without a cap the
    // listener's ends would take the rest.
    DescriptorLimit limit(IDLE + 400);
    std::vector<int> idle;
    for (int i = 0; i < IDLE; ++i) {
        const int fd = connect_loopback(runtime.port);
        if (fd < 0)
            break;
        idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), static_cast<std::size_t>(IDLE));

    // The listener still answers, also once it has taken in every idle connection.
    EXPECT_TRUE(answered_with_token());
    EXPECT_EQ(request_status(runtime.port, ""), "HTTP/1.1 401 Unauthorized closed");

    auto saved = invoke(app, "save_store", { { "key", "spaces" }, { "value", "[1]" } });
    EXPECT_TRUE(saved) << saved.error();
    const std::string file = (temp.path / "note.txt").string();
    auto written = invoke(app, "write_file", { { "path", file }, { "content", "kept" } });
    EXPECT_TRUE(written) << written.error();
    auto read = invoke(app, "read_file", { { "path", file } });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, Json("kept"));

    auto channel = std::make_shared<RecordingChannel>();
    auto created = invoke(app, "create_pty",
        { { "id", "t" }, { "rows", 24u }, { "cols", 80u }, { "onData", { { "channel", 1 } } } }, channel);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(invoke(app, "write_pty", { { "id", "t" }, { "data", "echo R$((40+2))S\n" } }));
    EXPECT_TRUE(eventually([&] { return channel->joined().find("R42S") != std::string::npos; }))
        << channel->joined();
    (void)invoke(app, "kill_pty", { { "id", "t" } });

    auto info = invoke(app, "get_mcp_server_info");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["running"], Json(true)) << info->dump();
    EXPECT_EQ((*info)["endpoint"], Json(mcp::endpoint(runtime.port))) << info->dump();
    for (const int fd : idle)
        ::close(fd);
    EXPECT_TRUE(eventually([&] { return own_children().empty(); })) << "the shell was left running";
}
