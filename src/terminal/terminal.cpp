// Terminal sessions. Each session has a session thread (opens the terminal, starts the shell,
// then applies queued messages in order) and a reader thread (forwards output as read).
#include "terminal/terminal.h"

#include "core/text.h"
#include "mcp/server.h"
#include "mcp/state.h"
#include "sys/process.h"
#include "sys/pty.h"
#include "sys/thread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace terminal {

namespace {

constexpr std::size_t READ_BYTES = 65536;
// A shell ends at once on its hang-up; a program that ignores it loses the terminal after this.
constexpr auto HANG_UP_AFTER = std::chrono::seconds(1);

struct McpAccess {
    std::uint16_t port = 0;
    std::string token;
};

struct Session {
    PtyReceiver receiver;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    std::optional<std::string> workdir;
    std::optional<std::string> space_id;
    std::optional<std::string> shell;
    std::optional<McpAccess> mcp;
    shell::ChannelPtr channel;
};

void log_line(const std::string& prefix, const std::string& text)
{
    std::string line = prefix + text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

std::optional<std::string> environment_value(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::string login_shell_variable()
{
    if (auto value = environment_value("SHELL"))
        return *value;
    if (auto account = sys::current_account(); account && !account->shell.empty())
        return account->shell;
    return "/bin/sh";
}

std::filesystem::path home_directory()
{
    if (auto home = environment_value("HOME"); home && !home->empty())
        return *home;
    if (auto account = sys::current_account(); account && !account->home.empty())
        return account->home;
    return "/";
}

std::filesystem::path working_directory(const std::optional<std::string>& workdir)
{
    std::error_code error;
    if (workdir && !workdir->empty() && std::filesystem::is_directory(*workdir, error))
        return *workdir;
    return home_directory();
}

// An absolute path is used as given; a relative one names a file in the working directory
// when there is one, else a program on PATH.
Result<std::filesystem::path> locate_program(const std::string& program, const std::filesystem::path& cwd)
{
    const std::filesystem::path path(program);
    if (path.is_absolute())
        return path;
    std::error_code error;
    if (!program.empty() && std::filesystem::is_regular_file(cwd / path, error))
        return cwd / path;
    if (!program.empty()) {
        auto found = sys::find_executable(program, environment_value("PATH").value_or(""));
        if (!found.empty())
            return found;
    }
    return fail(text::os_error(ENOENT));
}

std::vector<std::string> shell_environment(const Session& session)
{
    std::vector<std::pair<std::string, std::string>> overrides {
        { "TERM", "xterm-256color" },
        { "COLORTERM", "truecolor" },
    };
    if (session.mcp) {
        overrides.emplace_back("BRAMBLEYARD_MCP_URL", mcp::endpoint(session.mcp->port));
        overrides.emplace_back("BRAMBLEYARD_MCP_TOKEN", session.mcp->token);
    }
    if (session.space_id)
        overrides.emplace_back("BRAMBLEYARD_SPACE_ID", *session.space_id);
    overrides.emplace_back("SHELL", login_shell_variable());
    return sys::environment_with(overrides);
}

void run_reader(sys::UniqueFd fd, std::shared_ptr<sys::ReaderStop> stop, shell::ChannelPtr channel)
{
    auto buffer = std::make_unique<char[]>(READ_BYTES);
    sys::read_until_stopped(fd.get(), *stop, buffer.get(), READ_BYTES,
        [&](std::string_view bytes) { return channel->send_bytes(bytes); });
}

void apply(const PtyMsg& message, int writer, int controller)
{
    if (const auto* write = std::get_if<PtyWrite>(&message))
        (void)sys::write_all(writer, write->bytes);
    else if (const auto* resize = std::get_if<PtyResize>(&message))
        (void)sys::set_pty_size(controller, resize->rows, resize->cols);
}

// Closing a terminal hangs it up, as a terminal emulator does: the shell gets SIGHUP, saves its
// history and passes the hang-up on to its jobs (a `nohup` or disowned job keeps running, as its
// user chose). No line feed goes first: it would run a half-typed command line, and a shell that
// ended on the end-of-file would leave its jobs running. A program that is still there after the
// grace loses the terminal itself, and then the reader is stopped so it cannot stay blocked on a
// terminal that something else keeps open.
void end_session(sys::PtyPair pair, sys::UniqueFd writer, sys::WatchedChild& child, sys::ReaderStop& reader)
{
    child.signal_group(SIGHUP);
    writer.reset();
    pair.terminal.reset();
    (void)child.wait_for_end(HANG_UP_AFTER);
    // Once the reader lets go too, the terminal hangs up, which reaches any job still on it.
    pair.controller.reset();
    reader.stop();
}

void run_session(Session session)
{
    auto pair = sys::open_pty(session.rows, session.cols);
    if (!pair) {
        log_line("openpty error: ", pair.error());
        return;
    }
    const std::string program = session.shell ? *session.shell : resolve_shell();
    sys::SpawnOptions options;
    options.argv = shell_command(program);
    options.environment = shell_environment(session);
    options.cwd = working_directory(session.workdir);
    options.terminal = pair->terminal_path;
    options.session = sys::Session::NewSession;
    auto located = locate_program(program, *options.cwd);
    if (!located) {
        log_line("spawn error: ", located.error());
        return;
    }
    options.program = *located;
    auto pid = sys::spawn(options);
    if (!pid) {
        log_line("spawn error: ", pid.error());
        return;
    }
    auto child = sys::WatchedChild::watch(*pid);
    if (!child) {
        // Without a waiter the shell could not be reaped later, so it does not run at all.
        (void)sys::signal_process(*pid, SIGKILL);
        (void)sys::wait_for(*pid);
        log_line("spawn error: ", child.error());
        return;
    }

    auto reader_fd = sys::duplicate(pair->controller.get());
    if (!reader_fd) {
        log_line("reader error: ", reader_fd.error());
        return;
    }
    auto waker = sys::Waker::create();
    if (!waker) {
        log_line("reader error: ", waker.error());
        return;
    }
    auto stop = std::make_shared<sys::ReaderStop>(std::move(*waker));
    auto writer = sys::duplicate(pair->controller.get());
    if (!writer) {
        log_line("writer error: ", writer.error());
        return;
    }
    auto reader_handle = std::make_shared<sys::UniqueFd>(std::move(*reader_fd));
    auto started = sys::start_detached([reader_handle, stop, channel = std::move(session.channel)] {
        run_reader(std::move(*reader_handle), stop, channel);
    });
    if (!started) {
        log_line("reader error: ", started.error());
        return;
    }

    while (auto message = session.receiver.receive()) {
        if (std::holds_alternative<PtyKill>(*message))
            break;
        apply(*message, writer->get(), pair->controller.get());
    }
    end_session(std::move(*pair), std::move(*writer), **child, *stop);
}

} // namespace

Result<void> create_pty(PtyManager& manager, mcp::McpServerState& server, PtyOptions options)
{
    auto [sender, receiver] = make_pty_queue();
    std::optional<McpAccess> access;
    {
        std::lock_guard lock(server.mutex);
        if (server.runtime)
            access = McpAccess { server.runtime->port, server.runtime->token };
    }
    std::optional<PtyEntry> replaced;
    {
        std::lock_guard lock(manager.mutex);
        const auto it = manager.sessions.find(options.id);
        if (it == manager.sessions.end()) {
            manager.sessions.emplace(options.id, PtyEntry { std::move(sender) });
        } else {
            replaced.emplace(std::move(it->second));
            it->second = PtyEntry { std::move(sender) };
        }
    }
    // The old session's sender is dropped here, outside the lock: it drains its queue and ends.
    replaced.reset();

    auto session = std::make_shared<Session>(Session { std::move(receiver), options.rows, options.cols,
        std::move(options.workdir), std::move(options.space_id), std::move(options.shell), std::move(access),
        std::move(options.on_data) });
    auto started = sys::start_detached([session] { run_session(std::move(*session)); });
    if (!started)
        return fail("Could not start the terminal session: " + started.error());
    return {};
}

namespace {

Result<void> queue(PtyManager& manager, const std::string& id, PtyMsg message)
{
    std::lock_guard lock(manager.mutex);
    const auto it = manager.sessions.find(id);
    if (it == manager.sessions.end())
        return fail("PTY not found");
    return it->second.sender.send(std::move(message));
}

} // namespace

Result<void> write_pty_managed(PtyManager& manager, const std::string& id, std::string data)
{
    return queue(manager, id, PtyWrite { std::move(data) });
}

Result<void> resize_pty(PtyManager& manager, const std::string& id, std::uint16_t rows, std::uint16_t cols)
{
    return queue(manager, id, PtyResize { rows, cols });
}

void kill_pty_managed(PtyManager& manager, const std::string& id)
{
    std::optional<PtyEntry> removed;
    {
        std::lock_guard lock(manager.mutex);
        const auto it = manager.sessions.find(id);
        if (it == manager.sessions.end())
            return;
        removed.emplace(std::move(it->second));
        manager.sessions.erase(it);
        (void)removed->sender.send(PtyKill {});
    }
}

std::string resolve_shell()
{
    const auto value = environment_value("SHELL");
    if (value && text::is_valid_utf8(*value))
        return *value;
    return "/bin/bash";
}

std::vector<std::string> shell_command(const std::string& program)
{
    const std::string lower = text::lower_ascii(program);
    if (lower.find("powershell") != std::string::npos || lower.find("pwsh") != std::string::npos)
        return { program };
    return { program, "-l" };
}

} // namespace terminal
