#include "dispatch/dispatch.h"

#include "apps/process_manager.h"
#include "core/named_table.h"

#include "mcp/commands.h"
#include "mcp/server.h"
#include "mcp/state.h"
#include "support/invoke.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/stop_hold.h"
#include "support/workbench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call in flight: its answer arrives later.
struct Pending {
    std::shared_ptr<std::promise<Result<Json>>> answer = std::make_shared<std::promise<Result<Json>>>();
    std::shared_future<Result<Json>> future = answer->get_future().share();
    bool done() const { return future.wait_for(0s) == std::future_status::ready; }
};

struct LanesFixture : ::testing::Test, WorkbenchScratch {
    void SetUp() override
    {
        std::filesystem::create_directories(temp.path / "home");
        // A bare remote whose server side sleeps first: pulls and pushes against it are slow.
        run("git init -q --bare -b main remote.git && git clone -q remote.git repo 2>/dev/null && cd repo"
            " && echo x > f && git add f && git -c user.name=t -c user.email=t@t commit -q -m one"
            " && git push -q origin main 2>/dev/null"
            " && git config remote.origin.uploadpack 'sleep 5; git-upload-pack'"
            " && git config remote.origin.receivepack 'sleep 5; git-receive-pack'");
        // It says so once the terminal no longer echoes: only then is each line seen once.
        temp.write("bin/quiet-cat", "#!/bin/sh\nstty -echo\necho quiet\nexec cat\n");
        std::filesystem::permissions(temp.path / "bin/quiet-cat", std::filesystem::perms::owner_all);
    }
    void TearDown() override
    {
        (void)invoke(app, "kill_pty", { { "id", "lane-pty" } });
        EXPECT_TRUE(eventually([] { return own_children().empty(); }, 20s)) << "a child was left running";
    }

    void run(const std::string& script)
    {
        const std::string command = "cd '" + temp.path.string() + "' && " + script;
        ASSERT_EQ(std::system(command.c_str()), 0) << script;
    }

    Pending start(const std::string& command, Json arguments)
    {
        Pending pending;
        dispatch::Invoke call;
        call.command = command;
        call.arguments = std::move(arguments);
        call.respond = [answer = pending.answer](Result<Json> result) { answer->set_value(std::move(result)); };
        EXPECT_TRUE(dispatch::dispatch(app, std::move(call)));
        return pending;
    }

    std::shared_ptr<RecordingChannel> open_terminal()
    {
        auto channel = std::make_shared<RecordingChannel>();
        auto created = invoke(app, "create_pty",
            { { "id", "lane-pty" }, { "rows", 24 }, { "cols", 80 }, { "onData", { { "channel", 1 } } },
                { "shell", (temp.path / "bin/quiet-cat").string() } },
            channel);
        EXPECT_TRUE(created) << created.error();
        EXPECT_TRUE(eventually([&] { return channel->joined().find("quiet") != std::string::npos; }));
        return channel;
    }

    std::string repo() const { return (temp.path / "repo").string(); }

    ScopedEnv env { { "HOME", (temp.path / "home").string() }, { "SHELL", "/bin/sh" },
        { "GIT_CONFIG_NOSYSTEM", "1" }, { "GIT_TERMINAL_PROMPT", "0" } };
};

using Lanes = LanesFixture;

// A pipe that holds whoever reads it until opened: its readers go on once a writer opens it and
// read its end once that closes; later ones read the file then put in its place. Opened at the
// latest when it goes, so a failed test leaves no reader waiting.
struct Gate {
    Gate(std::filesystem::path pipe, std::string text_after)
        : path(std::move(pipe))
        , text(std::move(text_after))
    {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    }
    ~Gate() { open(); }
    void open()
    {
        if (std::exchange(opened, true))
            return;
        const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(writer, 0) << path;
        const auto file = path.string() + ".opened";
        std::ofstream(file) << text;
        std::filesystem::rename(file, path);
        ::close(writer);
    }

    const std::filesystem::path path;
    const std::string text;
    bool opened = false;
};

} // namespace

TEST(CommandLanes, SlowCommandsHoldTheResourceTheirRecordNames)
{
    struct Case {
        const char* name;
        const char* command;
        Json arguments;
        lanes::Lane lane;
        const char* refused; // the page's error: the call holds no lane
    };
    const Case cases[] = {
        { "git folder", "git_status", { { "workdir", "/work/repo" } }, { "path", "/work/repo" }, nullptr },
        { "one folder, one key", "git_pull", { { "workdir", "/work/./repo//" } }, { "path", "/work/repo" }, nullptr },
        { "file", "read_file", { { "path", "/work/repo/a/../b.txt" } }, { "path", "/work/repo/b.txt" }, nullptr },
        { "search root", "search_files", { { "root", "/" }, { "query", "x" } }, { "path", "/" }, nullptr },
        { "memory space, trimmed", "memory_status", { { "spaceId", " s-1 " } }, { "memory", "s-1" }, nullptr },
        { "no space holds every space", "memory_refresh", { { "workdir", "/work/repo" } }, { "memory", "" }, nullptr },
        { "launcher stop", "stop_app", { { "id", "app-1" } }, { "launcher", "app-1" }, nullptr },
        { "launcher start", "launch_app", { { "id", "app-1" }, { "command", "true" } }, { "launcher", "app-1" },
            nullptr },
        { "settings hold every space", "memory_update_settings", { { "settings", Json::object() } }, { "memory", "" },
            nullptr },
        { "no folder", "git_status", Json::object(), {},
            "invalid args `workdir` for command `git_status`: command git_status missing required key workdir" },
        { "wrong type", "read_file", { { "path", 7 } }, {},
            "invalid args `path` for command `read_file`: invalid type: integer `7`, expected a string" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* row = named_table::find(dispatch::command_table(), c.command);
        ASSERT_NE(row, nullptr);
        const auto prepared = row->prepare(row->name, row->target, &c.arguments, {});
        if (c.refused) {
            ASSERT_FALSE(prepared);
            EXPECT_EQ(prepared.error(), c.refused);
            continue;
        }
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_EQ(prepared->lane.domain, c.lane.domain);
        EXPECT_EQ(prepared->lane.key, c.lane.key);
    }

    // The quick commands stay on the ordered lane; the slow ones leave it for the lane of what
    // they act on.
    std::map<std::string, const dispatch::Command*> rows;
    for (const auto& command : dispatch::command_table())
        rows.emplace(command.name, &command);
    const auto quick = [&](const std::string& name) { return dispatch::in_quick_lane(rows.at(name)->target, rows.at(name)->length); };
    for (const char* name : { "write_pty", "resize_pty", "save_store", "load_all_store", "load_app_data", "save_app_data",
             "save_kanban_board", "set_mcp_enabled", "list_running_apps", "get_app_log" })
        EXPECT_TRUE(quick(name)) << name;
    using enum spaces::Target;
    for (const auto& [name, row] : rows) {
        if (name.starts_with("git_"))
            EXPECT_EQ(row->target, Repository) << name;
        else if (name.starts_with("memory_"))
            EXPECT_EQ(row->target, MemorySpace) << name;
    }
    for (const char* name : { "search_files", "read_file", "write_file", "read_dir" })
        EXPECT_EQ(rows.at(name)->target, Path) << name;
    for (const char* name : { "launch_app", "stop_app", "remove_app" })
        EXPECT_EQ(rows.at(name)->target, Launcher) << name;
}

TEST_F(Lanes, KeystrokesAreAnsweredWhileAPullWaitsOnASlowRemote)
{
    auto channel = open_terminal();
    const auto pull = start("git_pull", { { "workdir", repo() } });
    // The best of a few round trips, each while the pull still waits: a keystroke queued behind
    // the pull would take its five seconds.
    auto best = Clock::duration::max();
    for (int i = 0; i < 5; ++i) {
        const auto before = Clock::now();
        auto written = invoke(app, "write_pty", { { "id", "lane-pty" }, { "data", "k\n" } });
        best = std::min(best, Clock::now() - before);
        ASSERT_TRUE(written) << written.error();
        EXPECT_FALSE(pull.done()) << "the pull ended before the keystrokes were answered";
    }
    EXPECT_LT(best, 50ms);
    ASSERT_EQ(pull.future.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(pull.future.get()) << pull.future.get().error();
}

// A stop waits for its app to end off the quick lane: keystrokes are answered meanwhile, and the
// stop answers once the app has ended. A start of the same app sent meanwhile runs after it, and
// of two stops sent together the second finds the app stopped.
TEST_F(Lanes, KeystrokesAreAnsweredWhileAStopWaitsForItsApp)
{
    auto channel = open_terminal();
    auto& processes = app.state<apps::ProcessManager>();
    StopHold hold(processes);
    const auto log = [&] { return value_of(invoke(app, "get_app_log", { { "id", "held" } })).get<std::string>(); };
    const auto running = [&] { return value_of(invoke(app, "list_running_apps")); };
    ASSERT_TRUE(invoke(app, "launch_app", { { "id", "held" }, { "command", "echo old; exec sleep 1061" } }));
    ASSERT_TRUE(eventually([&] { return log() == "old\n"; })) << log();

    const auto stop = start("stop_app", { { "id", "held" } });
    ASSERT_TRUE(hold.reached(30s)) << "the stop never began";
    for (int i = 0; i < 5; ++i) {
        auto written = invoke(app, "write_pty", { { "id", "lane-pty" }, { "data", "k\n" } });
        ASSERT_TRUE(written) << written.error();
    }
    EXPECT_EQ(log(), "old\n");
    EXPECT_EQ(running(), Json::array({ "held" })) << "it is still running";
    const auto restart = start("launch_app", { { "id", "held" }, { "command", "echo new; exec sleep 1062" } });
    EXPECT_FALSE(stop.done());
    hold.release();

    ASSERT_EQ(restart.future.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(restart.future.get()) << restart.future.get().error();
    EXPECT_TRUE(stop.done()) << "the start ran before the stop had ended";
    EXPECT_TRUE(stop.future.get()) << stop.future.get().error();
    ASSERT_TRUE(eventually([&] { return log() == "new\n"; })) << log();
    EXPECT_EQ(running(), Json::array({ "held" }));

    const auto first = start("stop_app", { { "id", "held" } });
    const auto second = start("stop_app", { { "id", "held" } });
    for (const Pending* pending : { &first, &second }) {
        ASSERT_EQ(pending->future.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(pending->future.get()) << pending->future.get().error();
    }
    EXPECT_EQ(running(), Json::array());
    EXPECT_EQ(log(), "new\n");
    processes.before_ending = nullptr;
    (void)invoke(app, "remove_app", { { "id", "held" } });
}

TEST_F(Lanes, OrderHoldsOnTheQuickLaneWhileOtherLanesAreBusy)
{
    auto channel = open_terminal();
    const auto pull = start("git_pull", { { "workdir", repo() } });
    const auto search = start("search_files", { { "root", temp.path.string() }, { "query", "f" }, { "limit", 50 } });

    constexpr int WRITES = 1000;
    std::vector<Pending> writes;
    for (int i = 0; i < WRITES; ++i)
        writes.push_back(start("write_pty", { { "id", "lane-pty" }, { "data", "line-" + std::to_string(i) + "\n" } }));
    std::vector<Pending> saves;
    for (int i = 0; i < 50; ++i)
        saves.push_back(start("save_store", { { "key", "k" }, { "value", std::to_string(i) } }));

    ASSERT_TRUE(eventually([&] { return channel->joined().find("line-999") != std::string::npos; }, 30s));
    const std::string output = channel->joined();
    const std::regex line("line-([0-9]+)");
    std::vector<int> seen;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        seen.push_back(std::stoi((*it)[1].str()));
    std::vector<int> expected(WRITES);
    for (int i = 0; i < WRITES; ++i)
        expected[i] = i;
    EXPECT_EQ(seen, expected);

    // Saves of one key land in arrival order: the last one is what the file holds.
    for (auto& save : saves) {
        ASSERT_EQ(save.future.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(save.future.get());
    }
    EXPECT_EQ(temp.read(data / "store" / "k.json"), "49");
    for (auto& write : writes)
        EXPECT_TRUE(write.future.get());
    EXPECT_FALSE(pull.done()) << "the other lanes were no longer busy";
    ASSERT_EQ(search.future.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(search.future.get()) << search.future.get().error();
    ASSERT_EQ(pull.future.wait_for(60s), std::future_status::ready);
}

TEST_F(Lanes, MemoryDoesNotWaitBehindAPushAndTheFolderWaitsForIt)
{
    run("cd repo && echo y >> f && git -c user.name=t -c user.email=t@t commit -q -am two");
    const auto push = start("git_push", { { "workdir", repo() } });
    const auto memory = start("memory_status", { { "spaceId", "s" }, { "workdir", repo() } });
    ASSERT_EQ(memory.future.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(push.done()) << "the push ended before the memory answered";
    // Later calls on the pushed folder, or a file in it, wait for the push and keep their order.
    const auto status = start("git_status", { { "workdir", repo() } });
    const auto read = start("read_file", { { "path", repo() + "/f" } });
    ASSERT_EQ(status.future.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(push.done()) << "the status ran beside the push";
    EXPECT_TRUE(status.future.get()) << status.future.get().error();
    ASSERT_EQ(read.future.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(read.future.get()) << read.future.get().error();
    EXPECT_TRUE(push.future.get()) << push.future.get().error();
}

// Tasks that wait long hold up nothing else, and none waits for another: two hundred of them, of
// every task command, wait at a gate (a login shell, and a credentials file, that read a pipe
// nobody writes), a git_status is answered meanwhile, and every task answers once the gates open.
TEST_F(Lanes, TwoHundredWaitingTasksHoldUpNothingAndAllAnswer)
{
    std::filesystem::create_directories(temp.path / "home/.claude");
    Gate gate(temp.path / "gate", "");
    Gate credentials(temp.path / "home/.claude/.credentials.json", "{}");
    // Past the gate a plain shell, without a profile, that finds no tool.
    temp.write("bin/gated-shell", "#!/bin/sh\ncat '" + gate.path.string() + "' >/dev/null\n[ \"$1\" = -l ] && shift\n"
        "PATH=/nonexistent exec /bin/sh \"$@\"\n");
    std::filesystem::permissions(temp.path / "bin/gated-shell", std::filesystem::perms::owner_all);
    ScopedEnv gated { { "SHELL", (temp.path / "bin/gated-shell").string() },
        { "BRAMBLEYARD_TEST_STT_PARAKEET_URL", "http://127.0.0.1:1/none" } };
    // The client rows name the running listener.
    auto& server = app.state<mcp::McpServerState>();
    auto started = mcp::start(mcp::host_of(app));
    ASSERT_TRUE(started) << started.error();
    {
        std::lock_guard lock(server.mutex);
        server.runtime = *started;
    }

    struct Task {
        const char* command;
        Json arguments;
    };
    const Task tasks[] = {
        { "get_mcp_client_statuses", Json::object() },
        { "configure_mcp_clients", Json::object() },
        { "get_claude_rate_limits", Json::object() },
        { "get_claude_plan_usage", Json::object() },
        { "stt_download_parakeet", Json::object() },
        { "stt_download_model", { { "destDir", "models" }, { "model", "ggml-base.bin" } } },
        { "stt_prepare_binary", Json::object() },
        { "stt_stop", Json::object() },
        { "prepare_region_screenshot", Json::object() },
    };
    std::set<std::string> every_task, covered;
    for (const auto& command : dispatch::command_table())
        if (command.length == dispatch::Length::Long)
            every_task.emplace(command.name);
    for (const Task& task : tasks)
        covered.emplace(task.command);
    EXPECT_EQ(covered, every_task);

    constexpr int TASKS = 200;
    std::vector<Pending> pending;
    for (int i = 0; i < TASKS; ++i) {
        const Task& task = tasks[i % std::size(tasks)];
        pending.push_back(start(task.command, task.arguments));
    }
    const auto status = start("git_status", { { "workdir", repo() } });
    ASSERT_EQ(status.future.wait_for(60s), std::future_status::ready) << "the git_status waited behind the tasks";
    EXPECT_TRUE(status.future.get()) << status.future.get().error();
    EXPECT_FALSE(pending[0].done()) << "the gate did not hold the client statuses";

    credentials.open();
    gate.open();
    for (int i = 0; i < TASKS; ++i) {
        SCOPED_TRACE(tasks[i % std::size(tasks)].command);
        ASSERT_EQ(pending[i].future.wait_for(120s), std::future_status::ready) << "task " << i << " never answered";
    }
    EXPECT_TRUE(pending[0].future.get()) << pending[0].future.get().error();
    EXPECT_EQ(error_of(pending[2].future.get()), "No Claude OAuth token found");
    started->task->abort();
}
