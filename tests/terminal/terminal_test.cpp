#include "terminal/terminal.h"

#include "mcp/server.h"
#include "mcp/state.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "support/invoke.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool process_gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

int thread_count()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    return -1;
}

// The first capture of `pattern` in `text`, or empty.
std::string first_capture(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    const std::regex expression(pattern);
    return std::regex_search(text, match, expression) ? match[1].str() : "";
}

// Points this process's standard error at a file for its lifetime.
class StderrCapture {
public:
    explicit StderrCapture(std::filesystem::path file)
        : m_file(std::move(file))
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string finish()
    {
        restore();
        std::ifstream in(m_file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    std::filesystem::path m_file;
    int m_saved = -1;
};

class Terminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home);
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
    }

    void TearDown() override
    {
        for (const auto& id : ids)
            (void)invoke(app, "kill_pty", { { "id", id } });
        EXPECT_TRUE(eventually([] { return own_children().empty(); }, 10s)) << "a shell was left running";
    }

    // Writes an executable script under the temporary folder.
    std::filesystem::path script(const std::filesystem::path& relative, const std::string& body)
    {
        temp.write(relative, "#!/bin/sh\n" + body);
        std::filesystem::permissions(temp.path / relative, std::filesystem::perms::owner_all);
        return temp.path / relative;
    }

    std::shared_ptr<RecordingChannel> create(const std::string& id, Json extra = Json::object())
    {
        auto channel = std::make_shared<RecordingChannel>();
        Json arguments = { { "id", id }, { "rows", 24u }, { "cols", 80u }, { "onData", { { "channel", 1 } } } };
        arguments.update(extra);
        auto created = invoke(app, "create_pty", arguments, channel);
        EXPECT_TRUE(created) << created.error();
        ids.insert(id);
        return channel;
    }

    Result<Json> write(const std::string& id, const std::string& data)
    {
        return invoke(app, "write_pty", { { "id", id }, { "data", data } });
    }

    // Waits until the channel's output matches `pattern` and returns its first capture.
    static std::string await(RecordingChannel& channel, const std::string& pattern, std::chrono::milliseconds limit = 10s)
    {
        std::string found;
        eventually([&] { return !(found = first_capture(channel.joined(), pattern)).empty(); }, limit);
        return found;
    }

    // The pid of the shell in session `id`, asked through the terminal.
    std::optional<pid_t> shell_pid(const std::string& id, RecordingChannel& channel)
    {
        if (!write(id, "echo P$$Q\n"))
            return std::nullopt;
        const auto pid = await(channel, "P([0-9]+)Q");
        if (pid.empty())
            return std::nullopt;
        return std::stoi(pid);
    }

    TempDir temp;
    std::filesystem::path home = temp.path / "home";
    // A prompt command from the runner's environment would run between the tests' commands.
    ScopedEnv env { { "HOME", home.string() }, { "SHELL", "/bin/sh" }, { "BRAMBLEYARD_MCP_URL", std::nullopt },
        { "BRAMBLEYARD_MCP_TOKEN", std::nullopt }, { "BRAMBLEYARD_SPACE_ID", std::nullopt },
        { "PROMPT_COMMAND", std::nullopt }, { "BASH_ENV", std::nullopt }, { "ENV", std::nullopt } };
    shell::HeadlessApp app { temp.path / "data" };
    std::set<std::string> ids;
};

} // namespace

TEST(TerminalShell, ResolvesTheShellFromTheEnvironment)
{
    struct Case {
        const char* name;
        std::optional<std::string> shell;
        std::string expected;
    };
    const Case cases[] = {
        { "set", "/bin/zsh", "/bin/zsh" },
        { "empty stays empty", "", "" },
        { "unset", std::nullopt, "/bin/bash" },
        { "not UTF-8", "/bin/\xff", "/bin/bash" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv variable { { "SHELL", c.shell } };
        EXPECT_EQ(sys::resolve_shell(), c.expected);
    }
}

TEST_F(Terminal, GivesTheShellItsEnvironment)
{
    script("bin/env-shell", "printf 'TERM=%s|COLORTERM=%s|URL=%s|TOKEN=%s|SPACE=%s|SHELL=%s|END\\n' \"$TERM\" "
                            "\"$COLORTERM\" \"${BRAMBLEYARD_MCP_URL-unset}\" \"${BRAMBLEYARD_MCP_TOKEN-unset}\" "
                            "\"${BRAMBLEYARD_SPACE_ID-unset}\" \"$SHELL\"\nexec cat\n");
    struct Case {
        const char* name;
        bool server_before;
        bool server_after;
        std::optional<std::string> space_id;
        std::optional<std::string> shell_variable;
    };
    const Case cases[] = {
        { "server off, space given", false, false, "space-1", "/bin/sh" },
        { "server on, no space", true, true, std::nullopt, "/usr/bin/zsh" },
        { "server on, empty space id", true, true, "", "/bin/sh" },
        { "server started after create", false, true, "s", "/bin/sh" },
        { "server stopped after create", true, false, "s", "/bin/sh" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv shell_value { { "SHELL", c.shell_variable } };
        ASSERT_TRUE(invoke(app, "set_mcp_enabled", { { "enabled", c.server_before } }));
        std::optional<mcp::McpRuntime> server;
        {
            auto& state = app.state<mcp::McpServerState>();
            std::lock_guard lock(state.mutex);
            server = state.runtime;
        }
        Json extra = { { "shell", (temp.path / "bin/env-shell").string() } };
        if (c.space_id)
            extra["spaceId"] = *c.space_id;
        const auto id = "env-" + std::to_string(index++);
        auto channel = create(id, extra);
        ASSERT_TRUE(invoke(app, "set_mcp_enabled", { { "enabled", c.server_after } }));

        const auto seen = await(*channel, "(TERM=.*)\\|END");
        const std::string url = server ? mcp::endpoint(server->port) : "unset";
        const std::string token = server ? server->token : "unset";
        EXPECT_EQ(seen, "TERM=xterm-256color|COLORTERM=truecolor|URL=" + url + "|TOKEN=" + token
                + "|SPACE=" + c.space_id.value_or("unset") + "|SHELL=" + *c.shell_variable);
        if (server) {
            EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(server->port) + "/mcp");
        }
    }
    ASSERT_TRUE(invoke(app, "set_mcp_enabled", { { "enabled", false } }));
}

TEST_F(Terminal, StartsInTheWorkdirOrFallsBackToHome)
{
    script("bin/pwd-shell", "printf 'PWD=%s|\\n' \"$(pwd -P)\"\nexec cat\n");
    temp.write("project/file.txt", "x");
    std::filesystem::create_directories(temp.path / "project/sub");
    const auto canonical_home = std::filesystem::canonical(home).string();
    const auto account = ::getpwuid(::getuid());
    struct Case {
        const char* name;
        std::optional<std::string> workdir;
        std::optional<std::string> home_variable;
        std::string expected;
    };
    std::vector<Case> cases = {
        { "existing folder", (temp.path / "project/sub").string(), home.string(),
            std::filesystem::canonical(temp.path / "project/sub").string() },
        { "a file", (temp.path / "project/file.txt").string(), home.string(), canonical_home },
        { "missing folder", (temp.path / "missing").string(), home.string(), canonical_home },
        { "not given", std::nullopt, home.string(), canonical_home },
        { "empty", "", home.string(), canonical_home },
    };
    std::error_code error;
    if (account && std::filesystem::is_directory(account->pw_dir, error))
        cases.push_back({ "no HOME: the account's home", std::nullopt, std::nullopt,
            std::filesystem::canonical(account->pw_dir).string() });
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv home_value { { "HOME", c.home_variable } };
        Json extra = { { "shell", (temp.path / "bin/pwd-shell").string() } };
        if (c.workdir)
            extra["workdir"] = *c.workdir;
        auto channel = create("cwd-" + std::to_string(index++), extra);
        EXPECT_EQ(await(*channel, "PWD=([^|]*)\\|"), c.expected);
    }
}

TEST_F(Terminal, StartsLoginShellsWithDashLButNotPowerShell)
{
    const std::string body = "printf 'ARGS=%s:%s:%s|\\n' \"$#\" \"$*\" \"$0\"\nexec cat\n";
    struct Case {
        const char* name;
        std::string file;                 // script written under the temporary folder
        std::optional<std::string> shell; // as passed; nullopt uses $SHELL
        std::string expected_arguments;
    };
    const std::string bin = (temp.path / "bin").string();
    const Case cases[] = {
        { "zsh", "bin/zsh", bin + "/zsh", "1:-l:" + bin + "/zsh" },
        { "PowerShell in mixed case", "bin/PowerShell", bin + "/PowerShell", "0::" + bin + "/PowerShell" },
        { "pwsh", "bin/pwsh", bin + "/pwsh", "0::" + bin + "/pwsh" },
        { "upper case in a folder name", "POWERSHELL-7/shell", (temp.path / "POWERSHELL-7/shell").string(),
            "0::" + (temp.path / "POWERSHELL-7/shell").string() },
        { "no shell given: $SHELL", "bin/login", std::nullopt, "1:-l:" + bin + "/login" },
        // A script's $0 is the file the system ran, so this shows which file was found.
        { "relative to the workdir", "bin/local-shell", "local-shell", "1:-l:" + bin + "/local-shell" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = script(c.file, body);
        ScopedEnv shell_value { { "SHELL", path.string() } };
        Json extra = { { "workdir", bin } };
        if (c.shell)
            extra["shell"] = *c.shell;
        auto channel = create("args-" + std::to_string(index++), extra);
        EXPECT_EQ(await(*channel, "ARGS=([^|]*)\\|"), c.expected_arguments);
    }

    // A name that is no file in the workdir is looked up on PATH.
    auto channel = create("args-path", { { "shell", "sh" }, { "workdir", bin } });
    ASSERT_TRUE(write("args-path", "printf 'A%sZ\\n' \"$0\"\n"));
    EXPECT_EQ(await(*channel, "A(sh)Z"), "sh");
}

TEST_F(Terminal, WritesQueuedRightAfterCreateArriveInOrder)
{
    auto channel = create("order", { { "shell", "/bin/sh" } });
    for (const char* n : { "1", "2", "3" }) {
        auto written = write("order", std::string("printf 'o%sk\\n' ") + n + "\n");
        ASSERT_TRUE(written) << written.error();
    }
    EXPECT_EQ(await(*channel, "o1k[^]*o2k[^]*(o3k)"), "o3k") << channel->joined();
}

TEST_F(Terminal, StreamedOutputComesInFewLargeMessagesAndWaitsWhileThePageIsBehind)
{
    constexpr std::size_t WINDOW = 64 * 1024;
    constexpr std::size_t TOTAL = 3'000'000;
    auto channel = std::make_shared<RecordingChannel>(WINDOW);
    auto arguments = Json { { "id", "t-flow" }, { "rows", 24u }, { "cols", 80u }, { "onData", { { "channel", 1 } } } };
    ASSERT_TRUE(invoke(app, "create_pty", arguments, channel));
    ids.insert("t-flow");
    // The count written after the stream proves the program was paused, not merely slow.
    const auto progress = temp.path / "progress";
    ASSERT_TRUE(write("t-flow", "echo begin-$((6*7)); head -c " + std::to_string(TOTAL) + " /dev/zero | tr '\\0' x; echo done > '"
                                    + progress.string() + "'; echo end-$((6*7))\n"));

    // Nothing is acknowledged: the reader stops once the window is full.
    ASSERT_TRUE(eventually([&] { return channel->window->in_flight() >= WINDOW; }, 10s));
    const auto stalled = channel->window->in_flight();
    std::this_thread::sleep_for(300ms); // a bound on what arrives meanwhile, not a wait for an event
    EXPECT_EQ(channel->window->in_flight(), stalled) << "the reader went on reading";
    EXPECT_LT(channel->window->most_in_flight(), WINDOW + 256 * 1024 + 4096);
    EXPECT_FALSE(std::filesystem::exists(progress)) << "the program was not paused";

    // Taken by the page: everything arrives, nothing lost.
    std::atomic<bool> reading = true;
    std::thread page([&] {
        while (reading) {
            channel->window->acknowledged(channel->window->in_flight());
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_FALSE(await(*channel, "(end-42)", 20s).empty());
    reading = false;
    page.join();
    const std::string all = channel->joined();
    const auto begin = all.find("begin-42\r\n");
    const auto end = all.find("end-42", begin);
    ASSERT_NE(begin, std::string::npos);
    // Compared whole but not printed: 3 MB would drown the report.
    EXPECT_TRUE(all.substr(begin + 10, end - begin - 10) == std::string(TOTAL, 'x')) << "lost or extra bytes";
    std::size_t largest = 0;
    {
        std::lock_guard lock(channel->mutex);
        for (const auto& message : channel->messages)
            largest = std::max(largest, message.size());
    }
    // A terminal read gives about 4 KB; a message gathers many of them.
    EXPECT_GT(largest, 16u * 1024);
}

TEST_F(Terminal, ResizeReachesTheTerminal)
{
    auto channel = create("size", { { "shell", "/bin/sh" } });
    struct Case {
        unsigned rows, cols;
        std::string expected;
    };
    const Case cases[] = { { 24, 80, "24 80" }, { 50, 132, "50 132" }, { 0, 0, "0 0" }, { 1, 65535, "1 65535" } };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        if (step > 0) {
            auto resized = invoke(app, "resize_pty", { { "id", "size" }, { "rows", c.rows }, { "cols", c.cols } });
            ASSERT_TRUE(resized) << resized.error();
        }
        const auto marker = std::to_string(step++);
        ASSERT_TRUE(write("size", "echo S" + marker + "=$(stty size)E\n"));
        EXPECT_EQ(await(*channel, "S" + marker + "=([0-9 ]+)E"), c.expected);
    }
}

TEST_F(Terminal, KillEndsTheSessionAndFreesTheId)
{
    script("bin/raw", "stty raw -echo\nprintf 'P%sQ\\n' $$\nexec cat >/dev/null\n");
    script("bin/holder", "trap '' HUP\nsleep 60 &\nprintf 'B%sE\\n' $!\nprintf 'P%sQ\\n' $$\nexec cat\n");
    struct Case {
        const char* name;
        std::string shell;
        std::chrono::milliseconds limit;
    };
    const Case cases[] = {
        // Ends on its hang-up.
        { "shell at its prompt", "/bin/sh", 2s },
        // A program that is the session's leader itself.
        { "raw-mode program", (temp.path / "bin/raw").string(), 4s },
        // The shell hands the terminal to a job of its own group, which the hang-up reaches too.
        { "raw-mode job of an interactive shell", "/bin/sh", 4s },
        // A background job keeps the terminal open; the reader must still let go.
        { "background job holding the terminal", (temp.path / "bin/holder").string(), 4s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = create("kill", { { "shell", c.shell } });
        std::optional<pid_t> pid;
        if (c.shell == "/bin/sh")
            pid = shell_pid("kill", *channel);
        else if (auto text = await(*channel, "P([0-9]+)Q"); !text.empty())
            pid = std::stoi(text);
        ASSERT_TRUE(pid);
        std::optional<pid_t> job;
        if (std::string_view(c.name).starts_with("raw-mode job")) {
            ASSERT_TRUE(write("kill", "sh -c 'printf \"J%sK\\n\" $$; stty raw -echo; exec cat >/dev/null'\n"));
            const auto text = await(*channel, "J([0-9]+)K");
            ASSERT_FALSE(text.empty());
            job = std::stoi(text);
        }
        const auto background = first_capture(channel->joined(), "B([0-9]+)E");

        EXPECT_EQ(value_of(invoke(app, "kill_pty", { { "id", "kill" } })), Json(nullptr));
        EXPECT_TRUE(eventually([&] { return process_gone(*pid); }, c.limit));
        if (job) {
            // Not our child, so it may stay a zombie of whoever adopted it.
            EXPECT_TRUE(eventually([&] { return !alive(*job); }, c.limit));
        }
        EXPECT_TRUE(eventually([&] { return channel.use_count() == 1; }, c.limit)) << "the reader kept the channel";
        if (!background.empty())
            ::kill(std::stoi(background), SIGKILL);

        EXPECT_EQ(write("kill", "echo\n").error(), "PTY not found");
        EXPECT_EQ(invoke(app, "resize_pty", { { "id", "kill" }, { "rows", 5u }, { "cols", 5u } }).error(),
            "PTY not found");
        EXPECT_EQ(value_of(invoke(app, "kill_pty", { { "id", "kill" } })), Json(nullptr));
    }
}

// Closing a terminal hangs up its shell, which passes that on to its jobs, as in any terminal
// emulator; jobs the user started with `nohup` or disowned keep running.
TEST_F(Terminal, KillHangsUpTheShellsJobsButNotNohupOrDisowned)
{
    auto channel = create("jobs", { { "shell", "/bin/bash" } });
    ASSERT_TRUE(shell_pid("jobs", *channel));
    ASSERT_TRUE(write("jobs",
        "sleep 1000 & A=$!; sleep 1000 & B=$!; nohup sleep 1000 >/dev/null 2>&1 & N=$!;"
        " sleep 1000 & D=$!; disown $D; echo J$A,$B,$N,$D,K; PS1='<''ready> '\n"));
    const auto listed = await(*channel, "J([0-9]+,[0-9]+,[0-9]+,[0-9]+),K");
    ASSERT_FALSE(listed.empty());
    // bash passes a hang-up on only when it arrives at the prompt, not while bash runs a
    // prompt command (as in any terminal), so the hang-up waits for the prompt.
    ASSERT_FALSE(await(*channel, "(<ready> )").empty());
    std::vector<pid_t> jobs;
    std::stringstream split(listed);
    for (std::string pid; std::getline(split, pid, ',');)
        jobs.push_back(std::stoi(pid));
    ASSERT_EQ(jobs.size(), 4u);
    for (const pid_t job : jobs)
        ASSERT_TRUE(alive(job));
    // `nohup` ignores the hang-up only once it runs; until then a hang-up would still end it.
    const auto ignores_hang_up = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("SigIgn:"))
                return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGHUP - 1))) != 0;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return ignores_hang_up(jobs[2]); }));

    EXPECT_EQ(value_of(invoke(app, "kill_pty", { { "id", "jobs" } })), Json(nullptr));
    EXPECT_TRUE(eventually([&] { return !alive(jobs[0]) && !alive(jobs[1]); }, 3s)) << "background jobs survived";
    EXPECT_TRUE(alive(jobs[2])) << "the nohup job was hung up";
    EXPECT_TRUE(alive(jobs[3])) << "the disowned job was hung up";
    for (const pid_t job : jobs)
        ::kill(job, SIGKILL);
}

TEST_F(Terminal, CreateUnderAnExistingIdEndsTheOldShell)
{
    auto first = create("same", { { "shell", "/bin/sh" } });
    const auto old_pid = shell_pid("same", *first);
    ASSERT_TRUE(old_pid);
    auto second = create("same", { { "shell", "/bin/sh" } });
    EXPECT_TRUE(eventually([&] { return process_gone(*old_pid); }, 2s));
    const auto new_pid = shell_pid("same", *second);
    ASSERT_TRUE(new_pid);
    EXPECT_NE(*new_pid, *old_pid);
    EXPECT_EQ(first_capture(first->joined(), "P(" + std::to_string(*new_pid) + ")Q"), "");
}

// The shells of the restored layout start at setup, before any page exists; what they print by
// then reaches the pane's first create_pty once, ahead of what follows, and only that pane (same
// folder, space and login shell) takes a held shell over.
TEST_F(Terminal, RestoredPanesStartAtSetupAndTheirPanesTakeOverTheShellAndItsOutput)
{
    const auto work = temp.path / "work";
    std::filesystem::create_directories(work);
    // The login shell says its pid once, at its start, and notes that it has said it.
    temp.write("home/.profile", "printf 'E%sF\\n' $$\necho $$ >> \"$HOME/started\"\n");
    const std::string space = R"({"id":"s1","name":"One","hue":1,"pinned":false,"workdir":")" + work.string() + R"("})";
    temp.write("data/store/brambleyard-spaces.json", "[" + space + R"(,{"id":"s2","name":"Two","hue":2,"pinned":false}])");
    temp.write("data/store/brambleyard-active-space.json", R"("s1")");
    temp.write("data/store/brambleyard-layout-s1.json",
        R"({"type":"split","id":"a","direction":"h","ratio":0.5,)"
        R"("first":{"type":"split","id":"b","direction":"v","ratio":0.5,"first":{"type":"terminal","id":"t1"},"second":{"type":"terminal","id":"t2"}},)"
        R"("second":{"type":"split","id":"c","direction":"v","ratio":0.5,"first":{"type":"terminal","id":"t3"},"second":{"type":"terminal","id":"t4"}}})");
    temp.write("data/store/brambleyard-layout-s2.json", R"({"type":"terminal","id":"u1"})");
    ids = { "t1", "t2", "t3", "t4", "u1" };
    ASSERT_TRUE(startup::setup(app));

    auto started = [&] {
        std::ifstream in(home / "started");
        std::vector<pid_t> pids;
        for (pid_t pid = 0; in >> pid;)
            pids.push_back(pid);
        return pids;
    };
    // Only the active space's panes: its four shells, each of which has printed its pid.
    ASSERT_TRUE(eventually([&] { return started().size() == 4; }, 10s));
    const std::vector<pid_t> held = started();
    EXPECT_EQ(own_children().size(), 4u);

    struct Case {
        const char* name;
        std::string id;
        Json arguments;
        bool takes_over;
    };
    const Json pane = { { "workdir", work.string() }, { "spaceId", "s1" }, { "rows", 30u }, { "cols", 100u } };
    auto with = [&](Json changes) {
        Json arguments = pane;
        arguments.update(changes);
        return arguments;
    };
    const Case cases[] = {
        { "the pane itself", "t1", pane, true },
        { "the same pane again, as a reloaded page asks", "t1", pane, false },
        { "another folder", "t2", with({ { "workdir", home.string() } }), false },
        { "another space", "t3", with({ { "spaceId", "s2" } }), false },
        { "a shell asked for", "t4", with({ { "shell", "/bin/sh" } }), false },
    };
    std::set<pid_t> live(held.begin(), held.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = create(c.id, c.arguments);
        const auto pid = shell_pid(c.id, *channel);
        ASSERT_TRUE(pid);
        const std::string early = "E" + std::to_string(*pid) + "F";
        const std::string output = channel->joined();
        // The output of a shell that was taken over starts with what it printed while held.
        if (c.takes_over) {
            EXPECT_TRUE(live.contains(*pid));
            EXPECT_EQ(output.find(early), output.rfind(early)) << output;
            EXPECT_LT(output.find(early), output.find("P" + std::to_string(*pid) + "Q")) << output;
        } else {
            EXPECT_FALSE(live.contains(*pid));
            live.insert(*pid);
        }
        EXPECT_NE(output.find(early), std::string::npos) << output;
        ASSERT_TRUE(write(c.id, "echo S=$(stty size)E\n"));
        // A held shell started at the size a widget has before its first fit; it has the pane's now.
        EXPECT_EQ(await(*channel, "S=([0-9 ]+)E"), "30 100");
    }
    // Each replaced shell has ended: one per pane is left.
    EXPECT_TRUE(eventually([&] { return own_children().size() == 4; }, 10s));
}

TEST_F(Terminal, AShellThatCannotStartClosesTheSession)
{
    temp.write("bin/not-executable", "#!/bin/sh\n");
    const auto missing = "spawn error: No such file or directory (os error 2)\n";
    struct Case {
        const char* name;
        std::string shell;
        std::string expected;
    };
    const Case cases[] = {
        { "missing absolute path", "/no/such/shell", missing },
        { "not executable", (temp.path / "bin/not-executable").string(),
            "spawn error: Permission denied (os error 13)\n" },
        { "empty program", "", missing },
        { "relative name found nowhere", "no-such-shell-anywhere", missing },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "fail-" + std::to_string(index++);
        StderrCapture errors(temp.path / "stderr.txt");
        auto channel = create(id, { { "shell", c.shell } });
        const bool closed = eventually([&] {
            auto written = write(id, "x");
            return !written && written.error() == "sending on a closed channel";
        });
        const auto text = errors.finish();
        EXPECT_TRUE(closed);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(invoke(app, "resize_pty", { { "id", id }, { "rows", 1u }, { "cols", 1u } }).error(),
            "sending on a closed channel");
        EXPECT_EQ(channel.use_count(), 1);
        EXPECT_EQ(channel->joined(), "");
    }
}

TEST_F(Terminal, TheShellInheritsOnlyTheStandardDescriptors)
{
    // Left open across exec on purpose, as a careless library might.
    const int leaked_file = ::open("/dev/null", O_RDONLY);
    int leaked_pipe[2];
    ASSERT_EQ(::pipe(leaked_pipe), 0);
    // `sh -c` rather than the script itself, whose shell may keep the script open.
    script("bin/list-fds", "exec /bin/sh -c 'ls -l /proc/self/fd/; echo LISTED'\n");
    auto channel = create("fds", { { "shell", (temp.path / "bin/list-fds").string() }, { "cols", 200u } });
    EXPECT_EQ(await(*channel, "(LISTED)"), "LISTED");
    ::close(leaked_file);
    ::close(leaked_pipe[0]);
    ::close(leaked_pipe[1]);

    const std::string listing = channel->joined();
    const std::regex entry(" ([0-9]+) -> ([^\r\n]+)");
    std::set<int> standard;
    int others = 0;
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), entry); it != std::sregex_iterator(); ++it) {
        const int fd = std::stoi((*it)[1].str());
        const std::string target = (*it)[2].str();
        if (fd <= 2) {
            EXPECT_TRUE(target.starts_with("/dev/pts/")) << target;
            standard.insert(fd);
        } else {
            // Only the folder `ls` itself opened for the listing.
            EXPECT_TRUE(target.starts_with("/proc/")) << fd << " -> " << target;
            ++others;
        }
    }
    EXPECT_EQ(standard, (std::set<int> { 0, 1, 2 })) << listing;
    EXPECT_LE(others, 1) << listing;
}

TEST_F(Terminal, ManySessionsLeaveNoProcessThreadOrDescriptorBehind)
{
    (void)invoke(app, "kill_pty", { { "id", "warm-up" } });
    const auto descriptors = open_descriptors();
    const auto threads = thread_count();
    constexpr int SESSIONS = 200;
    std::vector<std::shared_ptr<RecordingChannel>> channels;
    for (int i = 0; i < SESSIONS; ++i) {
        const auto id = "many-" + std::to_string(i);
        channels.push_back(create(id, { { "shell", "/bin/sh" } }));
        ASSERT_TRUE(write(id, "printf 'r%sy\\n' " + std::to_string(i) + "\n"));
    }
    for (int i = 0; i < SESSIONS; ++i)
        ASSERT_EQ(await(*channels[i], "r([0-9]+)y", 30s), std::to_string(i));
    for (int i = 0; i < SESSIONS; ++i)
        ASSERT_TRUE(invoke(app, "kill_pty", { { "id", "many-" + std::to_string(i) } }));

    EXPECT_TRUE(eventually([] { return own_children().empty(); }, 30s)) << own_children().size() << " left";
    EXPECT_TRUE(eventually([&] {
        for (const auto& channel : channels)
            if (channel.use_count() != 1)
                return false;
        return true;
    }, 30s)) << "a reader kept its channel";
    // At most as many as before: sessions of earlier tests may still be winding down.
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors; }, 30s))
        << open_descriptors() << " open, " << descriptors << " before";
    EXPECT_TRUE(eventually([&] { return thread_count() <= threads; }, 30s))
        << thread_count() << " threads, " << threads << " before";
}

TEST(PendingLine, KeepsWhatFollowsTheLastLineEndBounded)
{
    using terminal::PendingLine;
    const std::string full(PendingLine::KEPT_BYTES, 'x');
    const struct {
        const char* name;
        std::vector<std::string> writes;
        std::string text;
        std::uint64_t dropped;
    } CASES[] = {
        { "nothing written", {}, "", 0 },
        { "writes join", { "git ", "st", "atus" }, "git status", 0 },
        { "a carriage return ends the line", { "ls", "\r", "pw" }, "pw", 0 },
        { "a line feed too, inside a write", { "a", "b\nc\rd" }, "d", 0 },
        { "a write ending the line leaves it empty", { "make\r\n" }, "", 0 },
        { "exactly the bound", { full }, full, 0 },
        { "past the bound the front goes", { full, "yz" }, full.substr(2) + "yz", 2 },
        { "cut at a character", { "a\xc3\xa9" + full.substr(2) + "z" }, full.substr(2) + "z", 3 },
        { "a line end forgets what was cut", { full, "yz", "\rq" }, "q", 0 },
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        PendingLine line;
        for (const auto& write : c.writes)
            terminal::note_written(line, write);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.dropped, c.dropped);
        EXPECT_EQ(line.writes, c.writes.size());
    }
}
