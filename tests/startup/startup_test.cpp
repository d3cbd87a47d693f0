#include "startup/run.h"

#include "apps/process_manager.h"
#include "core/lanes.h"
#include "mcp/approval.h"
#include "mcp/server.h"
#include "mcp/state.h"
#include "memory/registry.h"
#include "screenshot/state.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "stt/manager.h"
#include "terminal/pty_manager.h"
#include "core/base64.h"
#include "support/invoke.h"
#include "support/loopback.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "workbench/workbench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::optional<mcp::McpRuntime> running_server(shell::App& app)
{
    auto& state = app.state<mcp::McpServerState>();
    std::lock_guard lock(state.mutex);
    return state.runtime;
}

void configure_states(shell::HeadlessApp& app)
{
    shell::Builder builder;
    startup::configure(builder);
    builder.install(app);
}

// Sends one HTTP request to 127.0.0.1:port and returns the status line.
std::string http_status(std::uint16_t port, const std::string& authorization)
{
    return post_mcp(port, authorization, false).status_line;
}

} // namespace

TEST(Startup, McpFlagTable)
{
    struct Case {
        const char* text;
        bool on;
    };
    const Case cases[] = {
        { "true", true }, { "true\n", true }, { "  true  ", true }, { "\ttrue\r\n", true },
        { "TRUE", false }, { "True", false }, { "yes", false }, { "1", false }, { "false", false }, { "", false },
        { "true true", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(startup::mcp_flag_on(c.text), c.on);
    }
}

// The workbench that the page's commands and the agents' tools share is built on the state
// objects the shell registered, not on copies of its own; the tools work in the application's
// data folder, and their lane work runs on the shell's run time.
TEST(Startup, TheWorkbenchIsBuiltOnTheRegisteredStateObjects)
{
    TempDir temp;
    shell::HeadlessApp app(temp.path);
    configure_states(app);
    ASSERT_TRUE(app.has_workbench());
    auto& bench = app.workbench();
    EXPECT_EQ(&bench.terminals, &app.state<terminal::PtyManager>());
    EXPECT_EQ(&bench.apps, &app.state<apps::ProcessManager>());
    EXPECT_EQ(&bench.mcp_server, &app.state<mcp::McpServerState>());
    EXPECT_EQ(&bench.approvals, &app.state<mcp::ApprovalBroker>());
    EXPECT_EQ(&bench.memory, &app.state<memory::MemoryRegistry>());
    EXPECT_EQ(&bench.voice, &app.state<stt::SttManager>());
    EXPECT_EQ(&bench.screenshots, &app.state<screenshot::ScreenshotState>());
    ASSERT_TRUE(bench.data_dir);
    EXPECT_EQ(*bench.data_dir, *app.app_data_dir());
    // A tool's lane work is queued on the shell's run time, which runs it.
    ASSERT_TRUE(bench.run_in_lane);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    bench.run_in_lane(lanes::path_lane("/work/repo"), [ran] { *ran = true; });
    EXPECT_TRUE(eventually([&] { return ran->load(); }));
}

TEST(Startup, SetupHookStartsTheServerOnlyWhenTheFlagSaysTrue)
{
    struct Case {
        const char* name;
        std::optional<std::string> flag; // nullopt: no flag file
        bool running;
    };
    const Case cases[] = {
        { "first start, no file", std::nullopt, false },
        { "true with line feed", "true\n", true },
        { "false", "false", false },
        { "upper case", "TRUE", false },
        { "not UTF-8", "true\xFF", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        if (c.flag)
            temp.write("mcp-enabled.dat", *c.flag);
        shell::HeadlessApp app(temp.path);
        configure_states(app);
        ASSERT_TRUE(startup::setup(app));
        const auto server = running_server(app);
        EXPECT_EQ(server.has_value(), c.running);
        if (server) {
            EXPECT_EQ(server->token.size(), 64u);
            EXPECT_EQ(server->token.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_EQ(http_status(server->port, ""), "HTTP/1.1 401 Unauthorized");
            EXPECT_EQ(http_status(server->port, "Bearer wrong"), "HTTP/1.1 401 Unauthorized");
            EXPECT_NE(http_status(server->port, "Bearer " + server->token), "HTTP/1.1 401 Unauthorized");
            server->task->abort();
        }
    }
}

// A write killed half-way leaves its temporary file; the next start removes those whose writer
// is gone, and nothing else.
TEST(Startup, SetupRemovesTemporariesOfWritersThatAreGone)
{
    TempDir temp;
    // A pid that has just ended and been reaped names no process.
    pid_t gone = 0;
    char program[] = "true";
    char* argv[] = { program, nullptr };
    ASSERT_EQ(::posix_spawn(&gone, "/bin/true", nullptr, nullptr, argv, environ), 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), living = std::to_string(::getpid());
    const std::vector<std::string> removed = {
        ".mcp-enabled.dat." + dead + "-0.tmp",
        "store/.spaces.json." + dead + "-12.tmp",
        "kanban/.space-1.json." + dead + "-3.tmp",
    };
    const std::vector<std::string> kept = {
        ".notes.dat." + living + "-0.tmp",
        "store/.spaces.json." + living + "-1.tmp",
        "store/spaces.json",
        "store/.spaces.json.tmp",
        "store/.spaces.json." + dead + ".tmp",
        "store/.spaces.json.x" + dead + "-0.tmp",
        "store/spaces.json." + dead + "-0.tmp",
        "kanban/space-1.json",
        "other/.a.json." + dead + "-0.tmp",
    };
    for (const auto& name : removed)
        temp.write(name, "half");
    for (const auto& name : kept)
        temp.write(name, "keep");
    std::filesystem::create_directories(temp.path / "store" / (".folder.json." + dead + "-0.tmp"));

    shell::HeadlessApp app(temp.path);
    configure_states(app);
    ASSERT_TRUE(startup::setup(app));
    for (const auto& name : removed)
        EXPECT_FALSE(std::filesystem::exists(temp.path / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(std::filesystem::exists(temp.path / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(temp.path / "store" / (".folder.json." + dead + "-0.tmp")));
}

// Folders and files of earlier versions (0755, 0644) are closed at start; links and what they
// point at are left alone, as they may lead out of the folder.
TEST(Startup, SetupMakesAnEarlierDataFolderPrivate)
{
    TempDir temp;
    const auto data = temp.path / "data";
    temp.write("data/store/spaces.json", "[]");
    temp.write("data/kanban/space-1.json", "{}");
    temp.write("data/screenshots/a.png", "png");
    temp.write("data/models/run.sh", "#!/bin/sh\n");
    temp.write("outside.txt", "mine");
    std::filesystem::create_symlink(temp.path / "outside.txt", data / "link.txt");
    for (const char* folder : { "data", "data/store", "data/kanban", "data/screenshots", "data/models" })
        ::chmod((temp.path / folder).c_str(), 0755);
    for (const char* file : { "data/store/spaces.json", "data/kanban/space-1.json", "data/screenshots/a.png", "outside.txt" })
        ::chmod((temp.path / file).c_str(), 0644);
    ::chmod((temp.path / "data/models/run.sh").c_str(), 0755);

    shell::HeadlessApp app(data);
    configure_states(app);
    ASSERT_TRUE(startup::setup(app));
    for (const char* folder : { "data", "data/store", "data/kanban", "data/screenshots", "data/models" })
        EXPECT_EQ(mode_of(temp.path / folder), 0700u) << folder;
    for (const char* file : { "data/store/spaces.json", "data/kanban/space-1.json", "data/screenshots/a.png" })
        EXPECT_EQ(mode_of(temp.path / file), 0600u) << file;
    EXPECT_EQ(mode_of(temp.path / "data/models/run.sh"), 0700u);
    EXPECT_EQ(mode_of(temp.path / "outside.txt"), 0644u);
    EXPECT_EQ(temp.read("data/store/spaces.json"), "[]");
}

// Transcripts, settings, boards and screenshots are nobody else's business: every folder the
// program makes in its data folder is 0700 and every file 0600, whatever the umask.
TEST(Startup, EveryKindOfFileInTheDataFolderIsPrivate)
{
    TempDir temp;
    const auto data = temp.path / "fresh" / "data";
    const mode_t umask_before = ::umask(022);
    shell::HeadlessApp app(data);
    configure_states(app);
    const Json stt_config = Json::parse(R"({"model_path":"","device_name":null,"mode":"toggle",
        "shortcut_key":"CommandOrControl+Shift+Space","language":"auto","engine_type":"whisper"})");
    const std::pair<const char*, Json> writes[] = {
        { "save_store", { { "key", "spaces" }, { "value", "[]" } } },
        { "save_app_data", { { "key", "notes" }, { "value", "x" } } },
        { "initialize_kanban_board", { { "spaceId", "space-1" } } },
        { "save_screenshot_from_dataurl",
            { { "dataUrl", "data:image/png;base64," + base64::encode(std::string("\x89PNG\r\n\x1a\nrest", 12)) } } },
        { "stt_configure", { { "config", stt_config } } },
        { "stt_default_model_dir", Json::object() },
        { "memory_update_settings", { { "settings", Json::object() } } },
        { "set_mcp_enabled", { { "enabled", true } } },
        { "set_mcp_enabled", { { "enabled", false } } },
    };
    for (const auto& [command, arguments] : writes) {
        SCOPED_TRACE(command);
        const auto answer = invoke(app, command, arguments);
        EXPECT_TRUE(answer) << answer.error();
    }
    ::umask(umask_before);
    std::set<std::string> kinds;
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data.parent_path()), 0700u) << "a missing parent is made private too";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        const auto name = entry.path().lexically_relative(data).string();
        kinds.insert(entry.is_directory() ? name + "/" : entry.path().extension().string());
        EXPECT_EQ(mode_of(entry.path()), entry.is_directory() ? 0700u : 0600u) << name;
    }
    EXPECT_EQ(kinds, (std::set<std::string> { ".dat", ".json", ".png", "kanban/", "screenshots/", "store/", "stt-model/" }));
}

TEST(Startup, ServerSwitchWritesTheFlagAndReportsTheEndpoint)
{
    TempDir temp;
    shell::HeadlessApp app(temp.path / "fresh");
    configure_states(app);
    auto on = invoke(app, "set_mcp_enabled", { { "enabled", true } });
    ASSERT_TRUE(on) << on.error();
    const auto server = running_server(app);
    ASSERT_TRUE(server);
    EXPECT_EQ(*on, (Json { { "enabled", true }, { "running", true }, { "endpoint", mcp::endpoint(server->port) } }));
    EXPECT_EQ(temp.read("fresh/mcp-enabled.dat"), "true");
    EXPECT_EQ(value_of(invoke(app, "get_mcp_server_info")), *on);
    auto off = invoke(app, "set_mcp_enabled", { { "enabled", false } });
    EXPECT_EQ(*off, (Json { { "enabled", false }, { "running", false }, { "endpoint", nullptr } }));
    EXPECT_EQ(temp.read("fresh/mcp-enabled.dat"), "false");
    EXPECT_EQ(value_of(invoke(app, "resolve_mcp_approval", { { "id", "approval-1" }, { "approved", true } })), Json(false));
}

TEST(Startup, OnlyTheMainWindowAnswersAnApproval)
{
    TempDir temp;
    shell::HeadlessApp app(temp.path / "fresh");
    configure_states(app);
    auto& approvals = app.workbench().approvals;
    auto reply = std::make_shared<std::promise<bool>>();
    auto answer = reply->get_future();
    {
        std::lock_guard lock(approvals.mutex);
        approvals.pending.emplace("approval-7", mcp::PendingApproval { [reply](mcp::Verdict verdict) { reply->set_value(verdict == mcp::Verdict::Approved); } });
    }
    const Json yes { { "id", "approval-7" }, { "approved", true } };
    for (const std::string window : { "capture-1", "", "Main" }) {
        SCOPED_TRACE(window);
        EXPECT_EQ(value_of(invoke(app, "resolve_mcp_approval", yes, nullptr, window)), Json(false));
    }
    {
        std::lock_guard lock(approvals.mutex);
        EXPECT_TRUE(approvals.pending.contains("approval-7")) << "another window's answer settled the call";
    }
    EXPECT_EQ(value_of(invoke(app, "resolve_mcp_approval", yes, nullptr, "main")), Json(true));
    EXPECT_TRUE(answer.get());
}

TEST(Startup, SecondLaunchShowsThenFocusesMain)
{
    TempDir temp;
    shell::HeadlessApp app(temp.path);
    startup::on_second_launch(app, { "--ignored" }, "/");
    EXPECT_TRUE(app.window_requests().empty());
    app.add_webview("main");
    startup::on_second_launch(app, {}, "/");
    const std::vector<std::pair<std::string, std::string>> expected { { "show", "main" }, { "focus", "main" } };
    EXPECT_EQ(app.window_requests(), expected);
}

namespace {

// The loopback TCP ports that `pid` listens on, read from /proc.
std::vector<unsigned> listening_ports(pid_t pid)
{
    std::set<std::string> inodes;
    const auto fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fd_dir, error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<unsigned> ports;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
        if (state == "0A" && inodes.contains(inode))
            ports.push_back(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
    return ports;
}

pid_t start_app(const std::filesystem::path& data_home)
{
    std::vector<std::string> env_strings { "XDG_DATA_HOME=" + data_home.string(), "HOME=" + data_home.string(),
        "PATH=/usr/bin:/bin" };
    std::vector<char*> env;
    for (auto& s : env_strings)
        env.push_back(s.data());
    env.push_back(nullptr);
    char* argv[] = { const_cast<char*>(BRAMBLEYARD_EXECUTABLE), nullptr };
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, BRAMBLEYARD_EXECUTABLE, nullptr, nullptr, argv, env.data()), 0);
    return pid;
}

} // namespace

TEST(Startup, ExecutableStartsWithAFreshDataFolder)
{
    for (const bool enabled : { false, true }) {
        SCOPED_TRACE(enabled ? "server on" : "server off");
        TempDir temp;
        const auto data = temp.path / "com.tq.brambleyard-desktop";
        if (enabled)
            temp.write(data / "mcp-enabled.dat", "true\n");
        const pid_t pid = start_app(temp.path);
        if (enabled)
            EXPECT_TRUE(eventually([&] { return listening_ports(pid).size() == 1; }));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the app ended early";
        if (!enabled) {
            EXPECT_TRUE(listening_ports(pid).empty());
        }
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// A registration made once names the address of the first start; the two starts after it listen
// there again.
TEST(Startup, ExecutableKeepsItsPortAcrossRestarts)
{
    TempDir temp;
    const auto data = temp.path / "com.tq.brambleyard-desktop";
    temp.write(data / "mcp-enabled.dat", "true");
    ::chmod(data.c_str(), 0755);
    std::vector<unsigned> ports;
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        const pid_t pid = start_app(temp.path);
        EXPECT_TRUE(eventually([&] { return listening_ports(pid).size() == 1; }));
        const auto listening = listening_ports(pid);
        ports.push_back(listening.empty() ? 0 : listening.front());
        // The port is remembered just after the socket listens.
        EXPECT_TRUE(eventually([&] {
            std::ifstream file(data / "mcp-port.dat");
            std::string text;
            return std::getline(file, text) && text == std::to_string(ports.back());
        }));
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    EXPECT_NE(ports[0], 0u);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_EQ(ports[2], ports[0]);
    EXPECT_EQ(temp.read(data / "mcp-port.dat"), std::to_string(ports[0]));
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "mcp-port.dat"), 0600u);
}
