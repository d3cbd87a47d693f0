#include "sys/process.h"

#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

TEST(Process, RunsWithItsOwnEnvironmentAndFolder)
{
    TempDir temp;
    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-c", "printf '%s|%s|' \"$ONLY\" \"$(pwd)\"; printf err >&2; exit 3" };
    options.environment = { "ONLY=this", "PATH=/usr/bin:/bin" };
    options.cwd = temp.path;
    auto output = sys::run_captured(options);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->out, "this|" + std::filesystem::canonical(temp.path).string() + "|");
    EXPECT_EQ(output->err, "err");
    EXPECT_EQ(output->status.code, 3);
}

TEST(Process, BothPipesAreDrainedTogether)
{
    // 1 MB on each stream: a reader of one pipe at a time would block forever.
    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; head -c 10 /dev/zero" };
    options.environment = { "PATH=/usr/bin:/bin" };
    auto output = sys::run_captured(options);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out.size(), 1000010u);
    EXPECT_EQ(output->err.size(), 1000000u);
}

TEST(Process, ChildSeesOnlyTheStandardDescriptorsAndDefaultSignals)
{
    const int leaked = ::open("/dev/null", O_RDONLY); // not close-on-exec on purpose
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '; grep -E 'SigIgn|SigBlk' /proc/self/status" };
    options.environment = { "PATH=/usr/bin:/bin" };
    auto output = sys::run_captured(options);

    signal(SIGPIPE, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    ::close(leaked);
    ASSERT_TRUE(output);
    // 0, 1, 2 and the descriptor `ls` opens for the listing itself.
    EXPECT_EQ(output->out.substr(0, output->out.find('\n')).substr(0, 8), "0 1 2 3 ");
    EXPECT_EQ(output->out.find(" 4 "), std::string::npos) << output->out;
    EXPECT_NE(output->out.find("SigBlk:\t0000000000000000"), std::string::npos) << output->out;
    EXPECT_EQ(output->out.find("SigIgn:\t0000000000001000"), std::string::npos) << "SIGPIPE still ignored";
}

TEST(Process, ReportsSignalsTimeoutsAndMissingPrograms)
{
    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-c", "kill -TERM $$" };
    auto killed = sys::run_captured(options);
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->status.signal, SIGTERM);
    EXPECT_FALSE(killed->status.code);

    options.argv = { "/bin/sleep", "30" };
    auto timed_out = sys::run_captured(options, std::chrono::milliseconds(200));
    ASSERT_TRUE(timed_out);
    EXPECT_EQ(timed_out->status.signal, SIGKILL);

    options.argv = { "/no/such/program" };
    auto missing = sys::run_captured(options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Process, FindsExecutablesOnAPath)
{
    EXPECT_EQ(sys::find_executable("sh", "/nonexistent::/bin"), std::filesystem::path("/bin/sh"));
    EXPECT_TRUE(sys::find_executable("no-such-tool-here", "/bin:/usr/bin").empty());
    const auto env = sys::environment_with({ { "PATH", "/x" }, { "NEW", "1" } });
    EXPECT_NE(std::find(env.begin(), env.end(), "PATH=/x"), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "NEW=1"), env.end());
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("PATH="); }), 1);

    // A variable set for our own helpers stays out, unless a child is given it explicitly.
    ::setenv("BRAMBLEYARD_TEST_HELPER_ONLY", "1", 1);
    sys::keep_from_children("BRAMBLEYARD_TEST_HELPER_ONLY");
    const auto plain = sys::environment_with({});
    EXPECT_EQ(std::find(plain.begin(), plain.end(), "BRAMBLEYARD_TEST_HELPER_ONLY=1"), plain.end());
    const auto given = sys::environment_with({ { "BRAMBLEYARD_TEST_HELPER_ONLY", "2" } });
    EXPECT_NE(std::find(given.begin(), given.end(), "BRAMBLEYARD_TEST_HELPER_ONLY=2"), given.end());
    ::unsetenv("BRAMBLEYARD_TEST_HELPER_ONLY");
}

TEST(Process, WatchedChildIsReapedAndThenNeverSignalled)
{
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::optional<int> signal; // sent to the running child
        sys::ExitStatus expected;
    };
    const Case cases[] = {
        { "ends by itself", { "/bin/sh", "-c", "exit 7" }, std::nullopt, { 7, std::nullopt } },
        { "ended by a signal to its group", { "/bin/sleep", "30" }, SIGTERM, { std::nullopt, SIGTERM } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sys::SpawnOptions options;
        options.argv = c.argv;
        options.session = sys::Session::NewGroup;
        auto pid = sys::spawn(options);
        ASSERT_TRUE(pid) << pid.error();
        auto child = sys::WatchedChild::watch(*pid);
        ASSERT_TRUE(child);
        if (c.signal) {
            EXPECT_TRUE((*child)->signal_group(*c.signal));
        }
        ASSERT_TRUE((*child)->wait_for_end(std::chrono::seconds(10)));
        const auto status = (*child)->exit_status();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, c.expected.code);
        EXPECT_EQ(status->signal, c.expected.signal);
        // Reaped: no zombie is left, and the pid may already belong to someone else.
        EXPECT_FALSE(sys::try_wait(*pid));
        EXPECT_FALSE((*child)->signal_group(SIGKILL));
    }
}

TEST(Process, EndedChildKeepsItsGroupIdUntilReaped)
{
    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-c", "sleep 30 & echo $! ; exit 0" };
    options.session = sys::Session::NewSession;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    options.stdout_fd = out[1];
    auto pid = sys::spawn(options);
    ::close(out[1]);
    ASSERT_TRUE(pid);
    char buffer[32] = {};
    ASSERT_GT(::read(out[0], buffer, sizeof buffer - 1), 0); // the background job has started

    // The leader ends; its pid stays reserved while the status is not taken.
    EXPECT_TRUE(eventually([&] { return *sys::has_ended(*pid); }));
    EXPECT_TRUE(sys::group_has_living_members(*pid));
    ASSERT_TRUE(sys::signal_group(*pid, SIGKILL));
    EXPECT_TRUE(eventually([&] { return !sys::group_has_living_members(*pid); }));
    EXPECT_TRUE(sys::wait_for(*pid));
    ::close(out[0]);
}

TEST(Process, MissingProgramsAndFoldersAreToldApartFromOtherFailures)
{
    TempDir temp;
    temp.write("not-executable", "#!/bin/sh\n");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::optional<std::filesystem::path> cwd;
        std::string expected; // "missing", "exit N" or the error text
    };
    const Case cases[] = {
        { "a program that runs", { "/bin/sh", "-c", "exit 4" }, std::nullopt, "exit 4" },
        { "no such program", { "/no/such/program" }, std::nullopt, "missing" },
        { "no such program on PATH", { "no-such-tool-here" }, std::nullopt, "missing" },
        { "no such working folder", { "/bin/true" }, temp.path / "gone", "missing" },
        { "a file that cannot run", { (temp.path / "not-executable").string() }, std::nullopt,
            "Permission denied (os error 13)" },
    };
    auto told = [](const Result<std::optional<sys::Output>>& output) {
        return !output ? output.error()
            : !*output ? std::string("missing")
                       : "exit " + std::to_string((*output)->status.code.value_or(-1));
    };
    std::vector<sys::SpawnOptions> together;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sys::SpawnOptions options;
        options.argv = c.argv;
        options.environment = { "PATH=/usr/bin:/bin" };
        options.cwd = c.cwd;
        together.push_back(options);
        EXPECT_EQ(told(sys::run_captured_if_found(options)), c.expected);
    }
    // The same commands all at once tell the same, in their order.
    const auto outputs = sys::run_captured_together(together);
    ASSERT_EQ(outputs.size(), std::size(cases));
    for (std::size_t i = 0; i < outputs.size(); ++i)
        EXPECT_EQ(told(outputs[i]), cases[i].expected) << cases[i].name;
}

TEST(Process, CommandsTogetherRunSideBySideAndAllTheirPipesAreDrained)
{
    EXPECT_TRUE(sys::run_captured_together({}).empty());
    TempDir temp;
    const std::string flag = (temp.path / "flag").string();
    auto command = [](std::string script) {
        sys::SpawnOptions options;
        options.argv = { "/bin/sh", "-c", std::move(script) };
        options.environment = { "PATH=/usr/bin:/bin" };
        return options;
    };
    std::vector<sys::SpawnOptions> commands = {
        // Ends only once a later command has run (at most 20 s): run one after the other, it would fail.
        command("i=0; while [ ! -e '" + flag + "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; [ -e '" + flag + "' ] && printf first"),
        // 1 MB on each stream, from three children at once: none may wait on a full pipe.
        command("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2"),
        command("head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero"),
        command("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; touch '" + flag + "'; printf err >&2; exit 5"),
    };
    commands.insert(commands.begin() + 1, sys::SpawnOptions {});
    const auto outputs = sys::run_captured_together(std::move(commands));
    ASSERT_EQ(outputs.size(), 5U);
    ASSERT_TRUE(outputs[0] && *outputs[0]);
    EXPECT_EQ((*outputs[0])->out, "first");
    EXPECT_EQ((*outputs[0])->status.code, 0);
    ASSERT_FALSE(outputs[1]);
    EXPECT_EQ(outputs[1].error(), "spawn: no program given");
    for (std::size_t i = 2; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(outputs[i] && *outputs[i]);
        EXPECT_EQ((*outputs[i])->out.size(), 1000000U);
        EXPECT_EQ((*outputs[i])->err.size(), i == 4 ? 1000003U : 1000000U);
    }
    EXPECT_EQ((*outputs[4])->status.code, 5);
}

TEST(Process, LocatesTheProgramOfATerminal)
{
    TempDir temp;
    temp.write("tool", "");
    const auto cwd = temp.path;
    struct Case {
        const char* name;
        std::string program;
        std::string path_value;
        std::string expected;
    };
    const Case cases[] = {
        { "absolute, as given", "/not/checked", "", "/not/checked" },
        { "a file in the working folder", "tool", "/bin", (cwd / "tool").string() },
        { "a program on PATH", "sh", "/nonexistent:/bin", "/bin/sh" },
        { "nowhere", "no-such-tool-here", "/bin", "No such file or directory (os error 2)" },
        { "empty", "", "/bin", "No such file or directory (os error 2)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto located = sys::locate_program(c.program, cwd, c.path_value);
        EXPECT_EQ(located ? located->string() : located.error(), c.expected);
    }
}

TEST(Process, ReplacingThisProcessKeepsOnlyTheStandardDescriptorsAndTheChildrensEnvironment)
{
    TempDir temp;
    const auto script = temp.path / "report";
    temp.write("report", "#!/bin/sh\nls /proc/self/fd > '" + (temp.path / "fds").string() + "'\nenv > '"
        + (temp.path / "env").string() + "'\nexit 7\n");
    // A name kept from children is set again by the new instance itself; others carry over.
    ::setenv("BRAMBLEYARD_TEST_RESTART_HELPER_ONLY", "1", 1);
    sys::keep_from_children("BRAMBLEYARD_TEST_RESTART_HELPER_ONLY");
    ::setenv("BRAMBLEYARD_TEST_RESTART_CARRIED", "1", 1);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Not close-on-exec on purpose, and above the few the script's own commands open.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 3);
    const int leaked = ::fcntl(opened, F_DUPFD, 57);
    ::close(opened);
    ASSERT_GE(leaked, 57);
    struct Case {
        const char* name;
        std::filesystem::path program;
        int exit_code;
    };
    const Case cases[] = {
        { "a program that runs", script, 7 },
        // The child reports the failure text's first byte through its exit code.
        { "no such program", temp.path / "missing", 'N' },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string error = sys::replace_this_process(c.program);
            ::_exit(error.empty() ? 1 : error[0]);
        }
        auto status = sys::wait_for(child);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->code, c.exit_code);
    }
    ::close(leaked);
    std::set<std::string> open;
    std::istringstream listing(temp.read("fds"));
    for (std::string line; std::getline(listing, line);)
        open.insert(line);
    EXPECT_TRUE(open.contains("0") && open.contains("1") && open.contains("2"));
    EXPECT_FALSE(open.contains(std::to_string(leaked)));
    const std::string environment = temp.read("env");
    EXPECT_EQ(environment.find("BRAMBLEYARD_TEST_RESTART_HELPER_ONLY="), std::string::npos);
    EXPECT_NE(environment.find("BRAMBLEYARD_TEST_RESTART_CARRIED=1"), std::string::npos);
    ::unsetenv("BRAMBLEYARD_TEST_RESTART_HELPER_ONLY");
    ::unsetenv("BRAMBLEYARD_TEST_RESTART_CARRIED");
}
