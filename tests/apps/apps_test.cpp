#include "apps/apps.h"

#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "support/invoke.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Living processes whose command line is `argv` exactly.
std::vector<pid_t> running_command(const std::vector<std::string>& argv)
{
    std::string wanted;
    for (const auto& argument : argv)
        wanted += argument + '\0';
    std::vector<pid_t> found;
    for (const auto& process : processes()) {
        std::ifstream file("/proc/" + std::to_string(process.pid) + "/cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (process.state != 'Z' && line == wanted)
            found.push_back(process.pid);
    }
    return found;
}

pid_t number_after(const std::string& text, const std::string& label)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(label + " ([0-9]+)")))
        return 0;
    return std::stoi(match[1].str());
}

class Apps : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home);
        // Stands in for the login shell: checks the arguments it gets and runs the command
        // without the job-control notices an interactive shell prints when it has no terminal.
        temp.write("bin/login-shell",
            "#!/bin/sh\n[ \"$1 $2 $3\" = \"-l -i -c\" ] || { echo \"unexpected arguments: $*\"; exit 1; }\n"
            "exec /bin/sh -c \"$4\"\n");
        std::filesystem::permissions(temp.path / "bin/login-shell", std::filesystem::perms::owner_all);
        ::setenv("SHELL", (temp.path / "bin/login-shell").c_str(), 1);
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
        app.add_event_sink([this](std::string_view event, const Json& payload) {
            std::lock_guard lock(events_mutex);
            if (payload.is_string())
                events[std::string(event)] += payload.get<std::string>();
        });
    }

    void TearDown() override
    {
        for (const auto& [id, log] : logs)
            (void)invoke(app, "remove_app", { { "id", id } });
        // The readers hold the application handle until their pipes close.
        logs.clear();
        for (const auto& log : every_log)
            EXPECT_TRUE(eventually([&] { return log.use_count() == 1; })) << "a log reader is still running";
    }

    Result<Json> launch(const std::string& id, const std::string& command, Json cwd = nullptr)
    {
        auto launched = invoke(app, "launch_app", { { "id", id }, { "command", command }, { "cwd", cwd } });
        if (launched) {
            auto& manager = app.state<apps::ProcessManager>();
            std::lock_guard lock(manager.mutex);
            logs[id] = manager.processes.at(id).log;
            every_log.push_back(logs[id]);
        }
        return launched;
    }

    std::string log(const std::string& id) { return invoke(app, "get_app_log", { { "id", id } })->get<std::string>(); }

    // Launches `command` and waits for the number it prints after `label`; 0 if none came.
    pid_t launch_and_read(const std::string& id, const std::string& command, const std::string& label)
    {
        if (!launch(id, command))
            return 0;
        pid_t number = 0;
        eventually([&] { return (number = number_after(log(id), label)) != 0; });
        return number;
    }

    std::multiset<std::string> running()
    {
        std::multiset<std::string> ids;
        const auto listed = invoke(app, "list_running_apps");
        for (const auto& id : *listed)
            ids.insert(id.get<std::string>());
        return ids;
    }

    // Waits until the app's output is complete: both readers reached the end of their pipes
    // and let go of the log, which is then held only here and by the app's record.
    bool output_complete(const std::string& id)
    {
        return eventually([&] { return logs[id].use_count() <= 3; });
    }

    std::string events_of(const std::string& id)
    {
        std::lock_guard lock(events_mutex);
        return events["app-log:" + id];
    }

    TempDir temp;
    std::filesystem::path home = temp.path / "home";
    ScopedEnv env { { "HOME", home.string() }, { "SHELL", std::nullopt } };
    shell::HeadlessApp app { temp.path / "data" };
    std::map<std::string, std::shared_ptr<apps::AppLog>> logs;
    std::vector<std::shared_ptr<apps::AppLog>> every_log;
    std::mutex events_mutex; // guards events
    std::map<std::string, std::string> events;
};

} // namespace

TEST_F(Apps, LogKeepsTheNewestBytesFromACharacterBoundary)
{
    const std::string a262143 = "head -c 262143 /dev/zero | tr '\\0' a";
    struct Case {
        const char* name;
        std::string command;
        std::string expected;
    };
    const Case cases[] = {
        { "300,000 ASCII bytes", "head -c 300000 /dev/zero | tr '\\0' a", std::string(262144, 'a') },
        { "cut inside a three-byte character", "printf '\\342\\202\\254'; " + a262143, std::string(262143, 'a') },
        { "cut right after the character", "printf '\\342\\202\\254a'; " + a262143, std::string(262144, 'a') },
        { "character split between two reads", "printf 'x\\342'; sleep 0.3; printf '\\202\\254y'", "x\xE2\x82\xACy" },
        { "invalid bytes", "printf 'a\\377b'", "a\xEF\xBF\xBD" "b" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "cap-" + std::to_string(index++);
        ASSERT_TRUE(launch(id, c.command));
        ASSERT_TRUE(output_complete(id));
        EXPECT_EQ(log(id), c.expected);
        if (c.expected.size() < 100) {
            EXPECT_EQ(events_of(id), c.expected);
        }
    }
}

TEST_F(Apps, LaunchRefusesEmptyCommandsAndReportsStartFailures)
{
    ASSERT_TRUE(launch("keep", "sleep 100"));
    struct Case {
        const char* name;
        std::string command;
        Json cwd;
        std::optional<std::string> shell;
        std::string error;
    };
    const Case cases[] = {
        { "only spaces", "   \t ", nullptr, "/bin/sh", "Command cannot be empty" },
        { "missing folder", "true", (temp.path / "missing").string(), "/bin/sh",
            "No such file or directory (os error 2)" },
        { "missing shell", "true", nullptr, (temp.path / "no-shell").string(),
            "No such file or directory (os error 2)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv shell_value { { "SHELL", c.shell } };
        for (const char* id : { "new", "keep" }) {
            auto launched = launch(id, c.command, c.cwd);
            ASSERT_FALSE(launched);
            EXPECT_EQ(launched.error(), c.error);
        }
        EXPECT_EQ(running(), std::multiset<std::string> { "keep" });
        EXPECT_EQ(log("new"), "");
    }

    // An empty folder means the application's own; the command runs trimmed.
    ASSERT_TRUE(launch("here", "  pwd -P  ", ""));
    ASSERT_TRUE(output_complete("here"));
    EXPECT_EQ(log("here"), std::filesystem::canonical(std::filesystem::current_path()).string() + "\n");
    ASSERT_TRUE(launch("there", "pwd -P", temp.path.string()));
    ASSERT_TRUE(output_complete("there"));
    EXPECT_EQ(log("there"), std::filesystem::canonical(temp.path).string() + "\n");

    // The real login shell, which notes on standard error that it has no terminal.
    ScopedEnv real_shell { { "SHELL", "/bin/sh" } };
    ASSERT_TRUE(launch("real", "echo real-output", temp.path.string()));
    ASSERT_TRUE(output_complete("real"));
    EXPECT_NE(log("real").find("real-output\n"), std::string::npos) << log("real");
}

TEST_F(Apps, RelaunchKillsTheOldProcessEvenWhenItIgnoresTerm)
{
    ASSERT_TRUE(launch("x", "trap '' TERM; sleep 100 & echo \"old $$\"; wait"));
    ASSERT_TRUE(eventually([&] { return number_after(log("x"), "old") != 0; }));
    const pid_t old_shell = number_after(log("x"), "old");

    ASSERT_TRUE(launch("x", "echo new; sleep 100"));
    // SIGKILL is final but lands a moment later.
    EXPECT_TRUE(eventually([&] { return living_members(old_shell).empty(); }, 2s));
    ASSERT_TRUE(eventually([&] { return log("x") == "new\n"; })) << log("x");
    EXPECT_EQ(running(), std::multiset<std::string> { "x" });
}

TEST_F(Apps, StopEndsTheWholeGroup)
{
    struct Case {
        const char* name;
        std::string command;
    };
    const Case cases[] = {
        { "two sleeps", "echo \"group $$\"; sleep 100 & sleep 100" },
        // The shell ends at once; the server it left behind keeps the app running until stopped.
        { "shell ended, background server left", "sleep 100 & echo \"group $$\"" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "stop-" + std::to_string(index++);
        const pid_t group = launch_and_read(id, c.command, "group");
        ASSERT_NE(group, 0);
        ASSERT_TRUE(eventually([&] { return !living_members(group).empty(); }));
        // Each member is in the app's own session, away from any terminal of ours.
        for (const auto& process : processes())
            if (process.group == group) {
                EXPECT_EQ(process.session, group);
            }
        EXPECT_EQ(running(), std::multiset<std::string> { id });

        EXPECT_EQ(*invoke(app, "stop_app", { { "id", id } }), Json(nullptr));
        EXPECT_TRUE(eventually([&] { return living_members(group).empty(); }, 2s));
        EXPECT_EQ(running(), std::multiset<std::string> {});
        EXPECT_TRUE(output_complete(id));
        EXPECT_EQ(log(id), "group " + std::to_string(group) + "\n");
    }
}

TEST_F(Apps, AnAppThatEndedByItselfKeepsItsLog)
{
    ASSERT_TRUE(launch("done", "echo finished"));
    ASSERT_TRUE(output_complete("done"));
    EXPECT_TRUE(eventually([&] { return running().empty(); }));
    EXPECT_EQ(log("done"), "finished\n");

    // Ended but not yet noticed: the stop still runs, then marks it.
    ASSERT_TRUE(launch("quiet", "true"));
    ASSERT_TRUE(output_complete("quiet"));
    EXPECT_EQ(*invoke(app, "stop_app", { { "id", "quiet" } }), Json(nullptr));
    EXPECT_EQ(*invoke(app, "stop_app", { { "id", "quiet" } }), Json(nullptr));
    EXPECT_EQ(running(), std::multiset<std::string> {});
    EXPECT_EQ(log("done"), "finished\n");
}

TEST_F(Apps, AShellThatEndsIsReapedAtOnce)
{
    const pid_t shell = launch_and_read("brief", "echo \"shell $$\"", "shell");
    ASSERT_NE(shell, 0);
    // Nothing lists the apps meanwhile: no zombie waits for that, neither the shell nor what was
    // above it.
    EXPECT_TRUE(eventually([&] {
        const auto all = processes();
        return own_children().empty()
            && std::none_of(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == shell; });
    })) << "the ended shell or its supervisor stayed a zombie";
    EXPECT_EQ(running(), std::multiset<std::string> {});
}

// A process that left the app's group or session is still the app's: the app runs while it
// lives, and the stop ends it too, also when its shell or its parent ended long before.
TEST_F(Apps, StopEndsEveryProcessTheAppStartedWhereverItWent)
{
    struct Case {
        const char* name;
        std::string command;
        std::string left; // the argument of the `sleep` left out of the shell's group
    };
    const Case cases[] = {
        { "a session of its own", "setsid sleep 1003 & sleep 100", "1003" },
        { "a session of its own, the shell ended", "setsid sleep 1004 &", "1004" },
        { "forked away by setsid", "setsid -f sleep 1005; sleep 100", "1005" },
        { "a session of its own that ignores TERM", "setsid sh -c 'trap \"\" TERM; exec sleep 1006' & sleep 100", "1006" },
        { "its parent ended first", "sh -c 'setsid sleep 1007 & exit'; sleep 100", "1007" },
        { "a group of its own", "python3 -c 'import os; os.setpgid(0, 0); os.execvp(\"sleep\", [\"sleep\", \"1008\"])' & echo \"shell $$\"; sleep 100",
            "1008" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "escape-" + std::to_string(index++);
        ASSERT_TRUE(launch(id, c.command));
        std::vector<pid_t> left;
        ASSERT_TRUE(eventually([&] { return !(left = running_command({ "sleep", c.left })).empty(); }));
        // Out of the shell's group: a stop of the group alone would miss it.
        for (const auto& process : processes())
            if (process.pid == left.front()) {
                EXPECT_EQ(process.group, process.pid);
            }
        EXPECT_EQ(running(), std::multiset<std::string> { id });

        EXPECT_EQ(*invoke(app, "stop_app", { { "id", id } }), Json(nullptr));
        EXPECT_TRUE(eventually([&] { return running_command({ "sleep", c.left }).empty(); }, 2s)) << "it survived the stop";
        EXPECT_EQ(running(), std::multiset<std::string> {});
        EXPECT_TRUE(output_complete(id)) << "the readers still hold the pipes";
        for (const pid_t pid : running_command({ "sleep", c.left }))
            ::kill(pid, SIGKILL);
    }
}

TEST_F(Apps, RemoveForgetsTheAppAndItsLog)
{
    ASSERT_TRUE(launch("gone", "echo here; sleep 100"));
    ASSERT_TRUE(eventually([&] { return log("gone") == "here\n"; }));
    EXPECT_EQ(*invoke(app, "stop_app", { { "id", "gone" } }), Json(nullptr));
    EXPECT_EQ(log("gone"), "here\n");
    EXPECT_EQ(*invoke(app, "remove_app", { { "id", "gone" } }), Json(nullptr));
    EXPECT_EQ(log("gone"), "");
    EXPECT_EQ(*invoke(app, "stop_app", { { "id", "gone" } }), Json(nullptr));
    EXPECT_EQ(*invoke(app, "remove_app", { { "id", "never-there" } }), Json(nullptr));
    EXPECT_EQ(running(), std::multiset<std::string> {});

    // Removing a running app kills it first.
    const pid_t group = launch_and_read("busy", "echo \"group $$\"; sleep 100", "group");
    ASSERT_NE(group, 0);
    EXPECT_EQ(*invoke(app, "remove_app", { { "id", "busy" } }), Json(nullptr));
    EXPECT_TRUE(eventually([&] { return living_members(group).empty(); }, 2s));
}

TEST_F(Apps, TwoAppsKeepTheirOwnLogsAndEvents)
{
    ASSERT_TRUE(launch("a", "echo a-out; echo a-err >&2; sleep 0.2; echo a-late"));
    ASSERT_TRUE(launch("b", "echo b-out; echo b-err >&2"));
    ASSERT_TRUE(output_complete("a"));
    ASSERT_TRUE(output_complete("b"));
    for (const auto& [id, lines] : std::map<std::string, std::vector<std::string>> {
             { "a", { "a-out\n", "a-err\n", "a-late\n" } }, { "b", { "b-out\n", "b-err\n" } } }) {
        SCOPED_TRACE(id);
        const auto text = log(id);
        std::size_t total = 0;
        for (const auto& line : lines) {
            EXPECT_NE(text.find(line), std::string::npos) << text;
            total += line.size();
        }
        EXPECT_EQ(text.size(), total) << text;
        EXPECT_EQ(events_of(id).size(), total);
        EXPECT_EQ(text.find(id == "a" ? "b-" : "a-"), std::string::npos) << text;
    }
    EXPECT_EQ(log("a").rfind("a-late\n"), log("a").size() - 7);
}
