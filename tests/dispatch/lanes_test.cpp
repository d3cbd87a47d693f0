#include "dispatch/dispatch.h"

#include "support/invoke.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/workbench.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <regex>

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

} // namespace

TEST(CommandLanes, SlowCommandsHoldTheResourceTheirArgumentNames)
{
    using enum dispatch::Run;
    struct Case {
        const char* name;
        dispatch::Run run;
        Json arguments;
        shell::Lane lane;
    };
    const Case cases[] = {
        { "git folder", Git, { { "workdir", "/work/repo" } }, { "path", "/work/repo" } },
        { "one folder, one key", Git, { { "workdir", "/work/./repo//" } }, { "path", "/work/repo" } },
        { "file", File, { { "path", "/work/repo/a/../b.txt" } }, { "path", "/work/repo/b.txt" } },
        { "search root", Search, { { "root", "/" } }, { "path", "/" } },
        { "no folder holds every path", Git, Json::object(), { "path", "" } },
        { "wrong type holds every path", File, { { "path", 7 } }, { "path", "" } },
        { "memory space, trimmed", Memory, { { "spaceId", " s-1 " } }, { "memory", "s-1" } },
        { "no space holds every space", Memory, { { "workdir", "/work/repo" } }, { "memory", "" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lane = dispatch::lane_of(c.run, &c.arguments);
        EXPECT_EQ(lane.domain, c.lane.domain);
        EXPECT_EQ(lane.key, c.lane.key);
    }
    EXPECT_EQ(dispatch::lane_of(Memory, nullptr).key, "");

    // The quick commands stay on the ordered lane; the slow ones leave it.
    std::map<std::string, dispatch::Run> runs;
    for (const auto& command : dispatch::command_table())
        runs.emplace(command.name, command.run);
    for (const char* name : { "write_pty", "resize_pty", "save_store", "load_all_store", "load_app_data",
             "save_app_data", "save_kanban_board", "set_mcp_enabled" })
        EXPECT_EQ(runs.at(name), Main) << name;
    for (const auto& [name, run] : runs) {
        if (name.starts_with("git_")) {
            EXPECT_EQ(run, Git) << name;
        } else if (name.starts_with("memory_")) {
            EXPECT_EQ(run, Memory) << name;
        }
    }
    EXPECT_EQ(runs.at("search_files"), Search);
    for (const char* name : { "read_file", "write_file", "read_dir" })
        EXPECT_EQ(runs.at(name), File) << name;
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
