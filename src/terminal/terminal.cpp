// Terminal sessions. Each session has a session thread (opens the terminal, starts the shell,
// then applies queued messages in order) and a reader thread (forwards output as read).
#include "terminal/terminal.h"

#include "core/logging.h"
#include "core/text.h"
#include "sys/process.h"
#include "sys/pty.h"
#include "sys/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace terminal {

namespace {

constexpr std::size_t READ_BYTES = 65536;
// One message to the page carries at most this much, gathered within BATCH_WINDOW of its first
// byte (half a frame, so nothing waits longer than one).
constexpr std::size_t BATCH_BYTES = 256 * 1024;
constexpr auto BATCH_WINDOW = std::chrono::milliseconds(8);
// Below this a read is taken for interactive output and sent without waiting for more.
constexpr std::size_t STREAMING_BYTES = 2048;
// How often a reader waiting for the page looks whether its session has ended.
constexpr auto ROOM_CHECK = std::chrono::milliseconds(100);
// Output already waiting when a killed session's reader is stopped still goes out, this many
// reads at most, so a program that never pauses cannot keep the reader alive.
constexpr int READS_AFTER_STOP = 16;
// A shell ends at once on its hang-up; a program that ignores it loses the terminal after this.
constexpr auto HANG_UP_AFTER = std::chrono::seconds(1);

struct Session {
    PtyReceiver receiver;
    std::shared_ptr<PtyTerminal> terminal;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    std::optional<std::string> workdir;
    std::optional<std::string> space_id;
    std::optional<std::string> shell;
    std::optional<AgentEndpoint> agent;
    ChannelPtr channel;
};

void log_line(const std::string& prefix, const std::string& text)
{
    logging::write_line(prefix + text);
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

std::vector<std::string> shell_environment(const Session& session)
{
    std::vector<std::pair<std::string, std::string>> overrides {
        { "TERM", "xterm-256color" },
        { "COLORTERM", "truecolor" },
    };
    if (session.agent) {
        overrides.emplace_back("BRAMBLEYARD_MCP_URL", "http://127.0.0.1:" + std::to_string(session.agent->port) + "/mcp");
        overrides.emplace_back("BRAMBLEYARD_MCP_TOKEN", session.agent->token);
    }
    if (session.space_id)
        overrides.emplace_back("BRAMBLEYARD_SPACE_ID", *session.space_id);
    overrides.emplace_back("SHELL", login_shell_variable());
    return sys::environment_with(overrides);
}

// Sends one batch; false once the channel refuses.
bool send_batch(Channel& channel, const char* bytes, std::size_t length)
{
    return length == 0 || channel.send_bytes(std::string_view(bytes, length));
}

// Reads into one batch what the terminal has within a frame of the first byte, then sends it:
// a program that streams output reaches the page in few, large messages, while a prompt or an
// echo goes out at once. While the page is behind the reader does not read at all, so the
// terminal's buffer fills and the kernel pauses the program until the page has caught up.
void run_reader(sys::UniqueFd fd, std::shared_ptr<sys::ReaderStop> stop, ChannelPtr channel)
{
    sys::name_this_thread("pty-reader");
    auto batch = std::make_unique<char[]>(BATCH_BYTES);
    int reads_after_stop = 0;
    for (;;) {
        while (!channel->wait_for_room(ROOM_CHECK))
            if (stop->stopped.load(std::memory_order_relaxed))
                return;
        std::size_t filled = 0;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        for (;;) {
            if (stop->stopped.load(std::memory_order_relaxed) && ++reads_after_stop > READS_AFTER_STOP) {
                (void)send_batch(*channel, batch.get(), filled);
                return;
            }
            auto read = sys::read_some(fd.get(), batch.get() + filled, std::min(READ_BYTES, BATCH_BYTES - filled));
            if (!read || read->outcome == sys::ReadOutcome::Ended) {
                (void)send_batch(*channel, batch.get(), filled);
                return;
            }
            if (read->outcome == sys::ReadOutcome::Data) {
                filled += read->length;
                if (!deadline)
                    deadline = std::chrono::steady_clock::now() + BATCH_WINDOW;
                if (filled == BATCH_BYTES)
                    break;
                continue;
            }
            if (filled == 0) {
                if (stop->stopped.load(std::memory_order_relaxed))
                    return;
                if (!sys::wait_readable(fd.get(), stop->waker))
                    return;
                continue;
            }
            // Little output is a prompt or an echo: it goes now. More may be a program streaming,
            // so what follows within the frame joins it.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (filled < STREAMING_BYTES || left.count() <= 0)
                break;
            auto ready = sys::wait_readable(fd.get(), stop->waker, left);
            if (!ready || *ready != sys::Readiness::Readable)
                break;
        }
        if (!send_batch(*channel, batch.get(), filled))
            return;
    }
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

// Shows the controller to other threads while the session holds it open; withdrawn before it
// closes, so nobody reads the modes of a descriptor that may have been reused.
class PublishedTerminal {
public:
    PublishedTerminal(std::shared_ptr<PtyTerminal> terminal, int controller)
        : m_terminal(std::move(terminal))
    {
        std::lock_guard lock(m_terminal->mutex);
        m_terminal->controller = controller;
    }
    ~PublishedTerminal() { withdraw(); }
    PublishedTerminal(const PublishedTerminal&) = delete;
    PublishedTerminal& operator=(const PublishedTerminal&) = delete;

    void withdraw()
    {
        std::lock_guard lock(m_terminal->mutex);
        m_terminal->controller = -1;
    }

private:
    std::shared_ptr<PtyTerminal> m_terminal;
};

void run_session(Session session)
{
    sys::name_this_thread("pty-session");
    auto pair = sys::open_pty(session.rows, session.cols);
    if (!pair) {
        log_line("openpty error: ", pair.error());
        return;
    }
    PublishedTerminal published(session.terminal, pair->controller.get());
    const std::string program = session.shell ? *session.shell : sys::resolve_shell();
    sys::SpawnOptions options;
    options.argv = shell_command(program);
    options.environment = shell_environment(session);
    options.cwd = working_directory(session.workdir);
    options.terminal = pair->terminal_path;
    options.session = sys::Session::NewSession;
    auto located = sys::locate_program(program, *options.cwd, environment_value("PATH").value_or(""));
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
    published.withdraw();
    end_session(std::move(*pair), std::move(*writer), **child, *stop);
}

} // namespace

namespace {

// A held session's output while no pane shows it. What the shell prints before its pane exists
// (its first prompt) is kept and goes to the pane's channel in one message ahead of all later
// output, so nothing is lost and nothing arrives twice. Past KEPT_BYTES the reader is told to
// wait, which pauses the shell as a slow page would.
class HeldChannel : public Channel {
public:
    static constexpr std::size_t KEPT_BYTES = BATCH_BYTES;

    bool send_bytes(std::string_view bytes) override
    {
        std::lock_guard lock(m_mutex);
        if (m_target)
            return m_target->send_bytes(bytes);
        m_kept.append(bytes);
        return true;
    }

    bool send_json(const Json& value) override
    {
        std::lock_guard lock(m_mutex);
        return m_target && m_target->send_json(value);
    }

    bool wait_for_room(std::chrono::milliseconds timeout) override
    {
        ChannelPtr target;
        {
            std::unique_lock lock(m_mutex);
            const bool room = m_changed.wait_for(lock, timeout, [this] { return m_target || m_kept.size() < KEPT_BYTES; });
            if (!m_target)
                return room;
            target = m_target;
        }
        return target->wait_for_room(timeout);
    }

    // Sends what was kept to `target`, which gets everything from now on.
    void hand_over(ChannelPtr target)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_kept.empty())
                (void)target->send_bytes(m_kept);
            std::string().swap(m_kept);
            m_target = std::move(target);
        }
        m_changed.notify_all();
    }

private:
    // Serialises the sends of the session's one reader with the hand-over, and guards m_kept and
    // m_target: a send to the target is that handle's call.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_kept;
    ChannelPtr m_target;
};

} // namespace

struct HeldSession {
    std::optional<std::string> workdir;
    std::optional<std::string> space_id;
    std::shared_ptr<HeldChannel> channel;
};

namespace {

// The page passes an empty folder for a space without one; the session treats both alike.
std::optional<std::string> given_folder(const std::optional<std::string>& workdir)
{
    if (!workdir || workdir->empty())
        return std::nullopt;
    return workdir;
}

// Only the pane the session was started for takes it over: the same folder and space, and the
// login shell.
bool takes_over(const HeldSession& held, const PtyOptions& options)
{
    return !options.shell && given_folder(options.workdir) == held.workdir && options.space_id == held.space_id;
}

Result<void> start_session(PtyManager& manager, const std::optional<AgentEndpoint>& agent, PtyOptions options,
    std::shared_ptr<HeldSession> held)
{
    auto [sender, receiver] = make_pty_queue();
    auto terminal = std::make_shared<PtyTerminal>();
    std::optional<PtyEntry> replaced;
    {
        std::lock_guard lock(manager.mutex);
        PtyEntry entry { std::move(sender), {}, terminal, std::move(held) };
        const auto it = manager.sessions.find(options.id);
        if (it == manager.sessions.end()) {
            manager.sessions.emplace(options.id, std::move(entry));
        } else {
            replaced.emplace(std::move(it->second));
            it->second = std::move(entry);
        }
    }
    // The old session's sender is dropped here, outside the lock: it drains its queue and ends.
    replaced.reset();

    auto session = std::make_shared<Session>(Session { std::move(receiver), std::move(terminal), options.rows, options.cols,
        std::move(options.workdir), std::move(options.space_id), std::move(options.shell), agent,
        std::move(options.on_data) });
    auto started = sys::start_detached([session] { run_session(std::move(*session)); });
    if (!started)
        return fail("Could not start the terminal session: " + started.error());
    return {};
}

} // namespace

Result<void> create_pty(PtyManager& manager, const std::optional<AgentEndpoint>& agent, PtyOptions options)
{
    std::shared_ptr<HeldSession> taken;
    {
        std::lock_guard lock(manager.mutex);
        const auto it = manager.sessions.find(options.id);
        if (it != manager.sessions.end() && it->second.held && takes_over(*it->second.held, options)) {
            taken = std::move(it->second.held);
            // A session that failed to start has a closed queue; it stays, as one created here would.
            (void)it->second.sender.send(PtyResize { options.rows, options.cols });
        }
    }
    if (taken) {
        taken->channel->hand_over(std::move(options.on_data));
        return {};
    }
    return start_session(manager, agent, std::move(options), nullptr);
}

Result<void> start_held_pty(PtyManager& manager, const std::optional<AgentEndpoint>& agent, PtyOptions options)
{
    options.workdir = given_folder(options.workdir);
    auto channel = std::make_shared<HeldChannel>();
    auto held = std::make_shared<HeldSession>(HeldSession { options.workdir, options.space_id, channel });
    options.shell.reset();
    options.on_data = std::move(channel);
    return start_session(manager, agent, std::move(options), std::move(held));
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

// Queues the write and takes it into the pending line, unless another write came after
// `writes_seen`.
Result<void> queue_write(PtyManager& manager, const std::string& id, std::string data,
    std::optional<std::uint64_t> writes_seen)
{
    std::lock_guard lock(manager.mutex);
    const auto it = manager.sessions.find(id);
    if (it == manager.sessions.end())
        return fail("PTY not found");
    PtyEntry& entry = it->second;
    if (writes_seen && entry.line.writes != *writes_seen)
        return fail("The terminal's input changed while the approval was pending; nothing was sent");
    PendingLine line = entry.line;
    note_written(line, data);
    TRY_VOID(entry.sender.send(PtyWrite { std::move(data) }));
    entry.line = std::move(line);
    return {};
}

} // namespace

Result<void> write_pty_managed(PtyManager& manager, const std::string& id, std::string data)
{
    return queue_write(manager, id, std::move(data), std::nullopt);
}

Result<void> write_pty_after(PtyManager& manager, const std::string& id, std::string data, std::uint64_t writes_seen)
{
    return queue_write(manager, id, std::move(data), writes_seen);
}

Result<InputLine> input_line(PtyManager& manager, const std::string& id)
{
    InputLine input;
    std::shared_ptr<PtyTerminal> terminal;
    {
        std::lock_guard lock(manager.mutex);
        const auto it = manager.sessions.find(id);
        if (it == manager.sessions.end())
            return fail("PTY not found");
        input.line = it->second.line;
        terminal = it->second.terminal;
    }
    std::lock_guard lock(terminal->mutex);
    if (terminal->controller >= 0)
        if (auto canonical = sys::is_canonical(terminal->controller))
            input.mode = *canonical ? LineMode::Canonical : LineMode::KeyByKey;
    return input;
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

std::vector<std::string> shell_command(const std::string& program)
{
    const std::string lower = text::lower_ascii(program);
    if (lower.find("powershell") != std::string::npos || lower.find("pwsh") != std::string::npos)
        return { program };
    return { program, "-l" };
}

} // namespace terminal
