#include "apps/apps.h"

#include "apps/holding.h"
#include "apps/record.h"
#include "core/text.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "support/invoke.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "sys/cgroup.h"
#include "sys/file.h"
#include "sys/token.h"
#include "workbench/workbench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>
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
        // A process that ended meanwhile reads as an error.
        const auto line = sys::read_file("/proc/" + std::to_string(process.pid) + "/cmdline");
        if (process.state != 'Z' && line && *line == wanted)
            found.push_back(process.pid);
    }
    return found;
}

// Lets a program that waits to read the FIFO `path` go on: it reads the FIFO's end.
bool release(const std::filesystem::path& path)
{
    int writer = -1;
    if (!eventually([&] { return (writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
        return false;
    ::close(writer);
    return true;
}

pid_t number_after(const std::string& text, const std::string& label)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(label + " ([0-9]+)")))
        return 0;
    return std::stoi(match[1].str());
}

// One way to hold an app's processes, for the tests that run with each the machine offers.
struct Holding {
    std::string name;
    apps::Holder holder;
};

class Apps : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home);
        // Stands in for the user's service manager, where this test may make control groups: it
        // checks the arguments, makes the scope's group below `SCOPE_BASE`, moves itself in and
        // runs the command in its own place, as `systemd-run --scope` does.
        if (const auto own = sys::group_for_children()) {
            scope_base = *own / ("brambleyard-test-" + sys::random_hex(6).value_or("scopes"));
            ASSERT_TRUE(sys::create_group(scope_base));
            env.set("SCOPE_BASE", scope_base.string());
            temp.write("bin/systemd-run",
                "#!/bin/sh\n[ \"$1 $2 $3 $4 $6\" = \"--user --scope --quiet --collect --\" ] || { echo \"unexpected arguments: $*\" >&2; exit 1; }\n"
                "case \"$5\" in --unit=brambleyard-app-*) unit=${5#--unit=} ;; *) exit 1 ;; esac\nshift 6\n"
                "mkdir \"$SCOPE_BASE/$unit.scope\" && echo $$ > \"$SCOPE_BASE/$unit.scope/cgroup.procs\" || exit 1\n"
                "exec \"$@\"\n");
            std::filesystem::permissions(temp.path / "bin/systemd-run", std::filesystem::perms::owner_all);
        }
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
        // The service manager removes a scope once it is empty; its stand-in does not.
        if (!scope_base.empty()) {
            std::error_code error;
            for (const auto& scope : std::filesystem::directory_iterator(scope_base, error)) {
                if (scope.is_directory()) {
                    EXPECT_TRUE(sys::remove_group(scope.path())) << scope.path();
                }
            }
            EXPECT_TRUE(sys::remove_group(scope_base));
        }
    }

    // Every way of holding an app that this machine offers: the supervisor alone always, a
    // control group below this test's own and a user scope where control groups can be made.
    std::vector<Holding> holdings() const
    {
        std::vector<Holding> offered { { "supervisor", apps::Holder::Supervisor } };
        if (apps::holder_offered(apps::Holder::OwnGroup))
            offered.push_back({ "own control group", apps::Holder::OwnGroup });
        if (!scope_base.empty())
            offered.push_back({ "user scope", apps::Holder::UserScope });
        if (offered.size() == 1)
            std::cerr << "[   NOTE   ] no control group can be made here: only the supervisor is tried\n";
        return offered;
    }

    // Launches from now on are held by `holding`.
    void hold_by(const Holding& holding) { app.state<apps::ProcessManager>().holder = holding.holder; }

    std::filesystem::path data_dir() { return *app.workbench().data_dir; }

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

    std::string log(const std::string& id) { return value_of(invoke(app, "get_app_log", { { "id", id } })).get<std::string>(); }

    // Launches `command` and waits for the number it prints after `label`; 0 if none came.
    pid_t launch_and_read(const std::string& id, const std::string& command, const std::string& label)
    {
        if (auto launched = launch(id, command); !launched) {
            ADD_FAILURE() << "launch failed: " << launched.error();
            return 0;
        }
        pid_t number = 0;
        eventually([&] { return (number = number_after(log(id), label)) != 0; });
        return number;
    }

    std::multiset<std::string> running()
    {
        std::multiset<std::string> ids;
        const auto listed = invoke(app, "list_running_apps");
        if (!listed) {
            ADD_FAILURE() << "list_running_apps: " << listed.error();
            return ids;
        }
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
    std::filesystem::path scope_base;
    // No user service manager: a launch held the best way uses none.
    ScopedEnv env { { "HOME", home.string() }, { "SHELL", std::nullopt }, { "XDG_RUNTIME_DIR", std::nullopt },
        { "PATH", (temp.path / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") } };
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

        EXPECT_EQ(value_of(invoke(app, "stop_app", { { "id", id } })), Json(nullptr));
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
    EXPECT_EQ(value_of(invoke(app, "stop_app", { { "id", "quiet" } })), Json(nullptr));
    EXPECT_EQ(value_of(invoke(app, "stop_app", { { "id", "quiet" } })), Json(nullptr));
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
    for (const Holding& holding : holdings()) {
        hold_by(holding);
        for (const Case& c : cases) {
            SCOPED_TRACE(holding.name + ", " + c.name);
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

            EXPECT_EQ(value_of(invoke(app, "stop_app", { { "id", id } })), Json(nullptr));
            // Ended, it may take a moment to leave the process table.
            EXPECT_TRUE(eventually([&] { return running_command({ "sleep", c.left }).empty(); }, 2s))
                << "it survived the stop";
            EXPECT_EQ(running(), std::multiset<std::string> {});
            EXPECT_TRUE(output_complete(id)) << "the readers still hold the pipes";
            for (const pid_t pid : running_command({ "sleep", c.left }))
                ::kill(pid, SIGKILL);
        }
    }
}

TEST_F(Apps, RemoveForgetsTheAppAndItsLog)
{
    ASSERT_TRUE(launch("gone", "echo here; sleep 100"));
    ASSERT_TRUE(eventually([&] { return log("gone") == "here\n"; }));
    EXPECT_EQ(value_of(invoke(app, "stop_app", { { "id", "gone" } })), Json(nullptr));
    EXPECT_EQ(log("gone"), "here\n");
    EXPECT_EQ(value_of(invoke(app, "remove_app", { { "id", "gone" } })), Json(nullptr));
    EXPECT_EQ(log("gone"), "");
    EXPECT_EQ(value_of(invoke(app, "stop_app", { { "id", "gone" } })), Json(nullptr));
    EXPECT_EQ(value_of(invoke(app, "remove_app", { { "id", "never-there" } })), Json(nullptr));
    EXPECT_EQ(running(), std::multiset<std::string> {});

    // Removing a running app kills it first.
    const pid_t group = launch_and_read("busy", "echo \"group $$\"; sleep 100", "group");
    ASSERT_NE(group, 0);
    EXPECT_EQ(value_of(invoke(app, "remove_app", { { "id", "busy" } })), Json(nullptr));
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

// A line reaches the log, and its event, as soon as the program writes it: before the program
// writes anything more. Nothing of the shell's start-up comes before it: an interactive shell
// without a terminal says it has no job control, which is no line of the app's.
TEST_F(Apps, EachLineReachesTheLogAsItIsWritten)
{
    // As a user's session has it: Python block-buffers its prints into a pipe.
    ScopedEnv python { { "PYTHONUNBUFFERED", std::nullopt } };
    struct Case {
        const char* name;
        const char* shell;
        std::string command;
    };
    const std::string wait = "; read _ < \"$RELEASE\"; ";
    const Case cases[] = {
        { "bash, standard output", "/bin/bash", "echo first" + wait + "echo second" },
        { "bash, standard error", "/bin/bash", "echo first >&2" + wait + "echo second >&2" },
        { "dash", "/bin/sh", "echo first" + wait + "echo second" },
        { "Python's print into a pipe", "/bin/bash",
            "python3 -c 'import os; print(\"first\"); open(os.environ[\"RELEASE\"]).read(); print(\"second\")'" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "line-" + std::to_string(index);
        const auto gate = temp.path / ("release-" + std::to_string(index++));
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        ScopedEnv shell { { "SHELL", c.shell }, { "RELEASE", gate.string() } };
        ASSERT_TRUE(launch(id, c.command, temp.path.string()));
        EXPECT_TRUE(eventually([&] { return log(id) == "first\n"; })) << log(id);
        EXPECT_EQ(events_of(id), "first\n");
        ASSERT_TRUE(release(gate)) << "the program never waited";
        ASSERT_TRUE(output_complete(id));
        EXPECT_EQ(log(id), "first\nsecond\n");
    }
}

// The app's processes stay held when their supervisor is killed, by anyone or by the app itself:
// the app still runs, and its stop ends them. A process that also left the shell's session only
// a control group holds.
TEST_F(Apps, AKilledSupervisorLetsNothingEscapeTheStop)
{
    struct Case {
        const char* name;
        std::string command;
        std::string left; // the argument of the app's `sleep`
        bool killed_by_the_test;
        bool held_by_groups_only;
    };
    const Case cases[] = {
        { "killed by someone", "echo \"supervisor $PPID\"; sleep 1031 & wait", "1031", true, false },
        { "kill -9 $PPID by the app", "sleep 1032 & kill -9 $PPID; echo \"supervisor $PPID\"; wait", "1032", false,
            false },
        { "kill -9 $PPID beside a process in a session of its own",
            "setsid sleep 1033 & kill -9 $PPID; echo \"supervisor $PPID\"; wait", "1033", false, true },
    };
    int index = 0;
    for (const Holding& holding : holdings()) {
        hold_by(holding);
        for (const Case& c : cases) {
            if (c.held_by_groups_only && holding.holder == apps::Holder::Supervisor)
                continue;
            SCOPED_TRACE(holding.name + ", " + c.name);
            const auto id = "orphaned-" + std::to_string(index++);
            const pid_t supervisor = launch_and_read(id, c.command, "supervisor");
            ASSERT_NE(supervisor, 0);
            ASSERT_TRUE(eventually([&] { return !running_command({ "sleep", c.left }).empty(); }));
            if (c.killed_by_the_test)
                ::kill(supervisor, SIGKILL);
            ASSERT_TRUE(eventually([&] { return !alive(supervisor); }));
            EXPECT_EQ(running(), std::multiset<std::string> { id });

            EXPECT_EQ(value_of(invoke(app, "stop_app", { { "id", id } })), Json(nullptr));
            // Ended, it may take a moment to leave the process table.
            EXPECT_TRUE(eventually([&] { return running_command({ "sleep", c.left }).empty(); }, 2s))
                << "it survived the stop";
            EXPECT_EQ(running(), std::multiset<std::string> {});
            for (const pid_t pid : running_command({ "sleep", c.left }))
                ::kill(pid, SIGKILL);
        }
    }
}

// A program that forks and exits every 0.3 ms: each of its processes lives too briefly to be
// found and signalled by its pid, and the stop still ends the last of them. Each holds a FIFO
// open, which reads its end once none is left. Should one escape, it ends by itself after 20 s.
TEST_F(Apps, AProgramThatForksAndExitsAllTheTimeEndsWithTheStop)
{
    const std::string runner = "exec 3>\"$HELD\"; exec perl -e '$end = time + 20; $| = 1; "
                               "while (time < $end) { fork and exit; print \".\"; select(undef, undef, undef, 0.0003) }'";
    int index = 0;
    for (const Holding& holding : holdings()) {
        hold_by(holding);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(holding.name + ", round " + std::to_string(round + 1));
            const auto id = "forks-" + std::to_string(index);
            const auto held = temp.path / ("held-" + std::to_string(index++));
            ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
            const int reader = ::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ScopedEnv fifo { { "HELD", held.string() } };
            ASSERT_TRUE(launch(id, runner));
            // Each of its processes prints a dot: fifty of them have come and gone.
            ASSERT_TRUE(eventually([&] { return log(id).size() >= 50; })) << log(id);
            EXPECT_EQ(value_of(invoke(app, "stop_app", { { "id", id } })), Json(nullptr));
            char byte = 0;
            EXPECT_EQ(::read(reader, &byte, 1), 0) << "a process of it still holds the FIFO: it escaped the stop";
            EXPECT_EQ(running(), std::multiset<std::string> {});
            ::close(reader);
        }
    }
}

// The back end may end while apps run (killed, or it crashed): its next start finds them in the
// record, lists them as running and stops them, also what left their session.
TEST_F(Apps, ALaterStartFindsTheRunningAppsAndStopsThem)
{
    int index = 0;
    for (const Holding& holding : holdings()) {
        SCOPED_TRACE(holding.name);
        hold_by(holding);
        const auto id = "kept-" + std::to_string(index++);
        ASSERT_TRUE(launch(id, "setsid sleep 1041 & sleep 1042"));
        ASSERT_TRUE(eventually([&] {
            return !running_command({ "sleep", "1041" }).empty() && !running_command({ "sleep", "1042" }).empty();
        }));

        apps::ProcessManager later;
        apps::restore_launched_apps(later, data_dir());
        EXPECT_EQ(apps::list_running_apps_managed(later), std::vector<std::string> { id });
        EXPECT_EQ(apps::get_app_log_managed(later, id), "");
        apps::stop_app_managed(later, id);
        for (const char* seconds : { "1041", "1042" })
            EXPECT_TRUE(eventually([&] { return running_command({ "sleep", seconds }).empty(); }, 2s))
                << seconds << " survived the stop";
        EXPECT_EQ(apps::list_running_apps_managed(later), std::vector<std::string> {});
        EXPECT_TRUE(eventually([&] { return running().empty(); }));

        // The stop took the app out of the record: a start after that finds nothing.
        apps::ProcessManager after_that;
        apps::restore_launched_apps(after_that, data_dir());
        EXPECT_EQ(apps::list_running_apps_managed(after_that), std::vector<std::string> {});
        for (const char* seconds : { "1041", "1042" })
            for (const pid_t pid : running_command({ "sleep", seconds }))
                ::kill(pid, SIGKILL);
    }
}

// What a record names is checked before anything is done to it: a pid now another process's, a
// group that is not an app's, an entry of another boot are neither listed nor signalled.
TEST_F(Apps, ARecordEntryThatIsNoLongerTheAppsIsLeftAlone)
{
    sys::SpawnOptions options;
    options.argv = { "sleep", "1051" };
    options.environment = sys::environment_with({});
    options.session = sys::Session::NewSession;
    auto other = sys::spawn(options);
    ASSERT_TRUE(other) << other.error();
    const auto start = sys::start_time(*other);
    ASSERT_TRUE(start);
    const std::string boot(text::trim(*sys::read_file("/proc/sys/kernel/random/boot_id")));
    const std::string own_group = sys::group_of(0).value_or(std::filesystem::path()).string();
    const auto entry = [&](const std::string& group, std::uint64_t supervisor_start, std::uint64_t shell_start) {
        return Json { { "id", "app-x" }, { "group", group }, { "ownGroup", !group.empty() }, { "supervisor", *other },
            { "supervisorStart", supervisor_start }, { "shell", *other }, { "shellStart", shell_start } };
    };
    struct Case {
        const char* name;
        std::string boot;
        Json entry;
    };
    const Case cases[] = {
        { "its pid now another process's", boot, entry("", *start + 1, *start + 1) },
        { "a process that is no supervisor", boot, entry("", *start, 0) },
        { "this test's own control group", boot, entry(own_group, *start, *start) },
        { "a folder outside the control groups", boot, entry((temp.path / "brambleyard-app-x").string(), *start, *start) },
        { "another boot", "another-boot", entry("", *start, *start) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = temp.path / "record";
        std::filesystem::create_directories(folder);
        temp.write("record/launched-apps.json", Json { { "boot", c.boot }, { "apps", Json::array({ c.entry }) } }.dump());
        apps::ProcessManager later;
        apps::restore_launched_apps(later, folder);
        EXPECT_EQ(apps::list_running_apps_managed(later), std::vector<std::string> {});
        apps::stop_app_managed(later, "app-x");
        apps::remove_app_managed(later, "app-x");
        EXPECT_TRUE(alive(*other));
    }
    (void)sys::signal_process(*other, SIGKILL);
    (void)sys::wait_for(*other);
}
