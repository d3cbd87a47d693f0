// Launcher apps. The shell runs as the leader of a new session, so its process group id is its
// pid and it never meets a controlling terminal of ours; stop and remove kill the whole group.
#include "apps/apps.h"

#include "core/text.h"
#include "shell/app.h"
#include "sys/process.h"
#include "sys/pty.h"
#include "sys/thread.h"
#include "terminal/terminal.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace apps {

namespace {

constexpr std::size_t READ_BYTES = 8192;
constexpr auto KILL_GRACE = std::chrono::milliseconds(300);

// Waiting this long for the killed shell to be reaped is more than a SIGKILL ever needs.
constexpr auto REAP_LIMIT = std::chrono::seconds(2);

// Until the shell is reaped its pid names the app's group and no other. After that the group's
// id stays taken while any member of the group lives, so a group that still has living members
// is still the app's.
void signal_app_group(sys::WatchedChild& shell, int signal)
{
    if (!shell.signal_group(signal) && sys::group_has_living_members(shell.pid()))
        (void)sys::signal_group(shell.pid(), signal);
}

// TERM to the group, a grace, then KILL to the group (the shell with it), and the shell reaped.
void kill_process_tree(sys::WatchedChild& shell)
{
    signal_app_group(shell, SIGTERM);
    std::this_thread::sleep_for(KILL_GRACE);
    signal_app_group(shell, SIGKILL);
    (void)shell.wait_for_end(REAP_LIMIT);
}

// Kills the app unless it was stopped, and lets go of its pipes in any case.
void end_app(AppProcess& process)
{
    if (!process.stopped)
        kill_process_tree(*process.shell);
    process.stopped = true;
    process.readers->stop();
}

void read_log(shell::App& app, const std::string& id, sys::UniqueFd pipe, std::shared_ptr<AppLog> log,
    std::shared_ptr<sys::ReaderStop> stop)
{
    const std::string event = "app-log:" + id;
    char buffer[READ_BYTES];
    // A character split between two reads is carried over and decoded whole.
    std::string pending;
    const auto deliver = [&](bool ended) {
        const std::size_t carried = ended ? 0 : text::incomplete_utf8_tail(pending);
        const std::string chunk = text::lossy_utf8(std::string_view(pending).substr(0, pending.size() - carried));
        pending.erase(0, pending.size() - carried);
        if (chunk.empty())
            return;
        {
            std::lock_guard lock(log->mutex);
            append_to_log(log->text, chunk);
        }
        app.emit(event, Json(chunk));
    };
    sys::read_until_stopped(pipe.get(), *stop, buffer, READ_BYTES, [&](std::string_view bytes) {
        pending.append(bytes);
        deliver(false);
        return true;
    });
    deliver(true);
}

} // namespace

void append_to_log(std::string& log, std::string_view chunk)
{
    log.append(chunk);
    if (log.size() <= LOG_CAP)
        return;
    std::size_t cut = log.size() - LOG_CAP;
    while (cut < log.size() && (static_cast<unsigned char>(log[cut]) & 0xC0) == 0x80)
        ++cut;
    log.erase(0, cut);
}

Result<void> launch_app_managed(shell::App& app, ProcessManager& manager, const std::string& id,
    const std::string& command, const std::optional<std::string>& cwd)
{
    const std::string trimmed(text::trim(command));
    if (trimmed.empty())
        return fail("Command cannot be empty");
    TRY(out, sys::open_pipe());
    TRY(err, sys::open_pipe());
    TRY_VOID(sys::set_non_blocking(out.read_end.get()));
    TRY_VOID(sys::set_non_blocking(err.read_end.get()));
    TRY(waker, sys::Waker::create());
    auto readers = std::make_shared<sys::ReaderStop>(std::move(waker));
    sys::SpawnOptions options;
    options.argv = { terminal::resolve_shell(), "-l", "-i", "-c", trimmed };
    options.environment = sys::environment_with({});
    if (cwd && !cwd->empty())
        options.cwd = *cwd;
    options.stdout_fd = out.write_end.get();
    options.stderr_fd = err.write_end.get();
    // A session of its own: in a group of its own under someone's terminal, `bash -i` would
    // stop itself on the terminal; its group id is still its pid.
    options.session = sys::Session::NewSession;
    TRY(pid, sys::spawn(options));
    out.write_end.reset();
    err.write_end.reset();
    auto shell = sys::WatchedChild::watch(pid);
    if (!shell) {
        // Without a waiter the shell could not be reaped later, so it does not run at all.
        (void)sys::signal_group(pid, SIGKILL);
        (void)sys::wait_for(pid);
        return fail(shell.error());
    }

    auto log = std::make_shared<AppLog>();
    for (sys::Pipe* pipe : { &out, &err }) {
        auto handle = std::make_shared<sys::UniqueFd>(std::move(pipe->read_end));
        // Without its reader a pipe would fill and block the app, so the app does not run then.
        auto started = sys::start_detached(
            [&app, id, handle, log, readers] { read_log(app, id, std::move(*handle), log, readers); });
        if (!started) {
            kill_process_tree(**shell);
            readers->stop();
            return fail(started.error());
        }
    }

    std::lock_guard lock(manager.mutex);
    if (const auto old = manager.processes.find(id); old != manager.processes.end()) {
        end_app(old->second);
        manager.processes.erase(old);
    }
    manager.processes.emplace(id, AppProcess { std::move(*shell), std::move(log), std::move(readers), false });
    return {};
}

void stop_app_managed(ProcessManager& manager, const std::string& id)
{
    std::lock_guard lock(manager.mutex);
    const auto it = manager.processes.find(id);
    if (it != manager.processes.end())
        end_app(it->second);
}

void remove_app_managed(ProcessManager& manager, const std::string& id)
{
    std::lock_guard lock(manager.mutex);
    const auto it = manager.processes.find(id);
    if (it == manager.processes.end())
        return;
    end_app(it->second);
    manager.processes.erase(it);
}

std::string get_app_log_managed(ProcessManager& manager, const std::string& id)
{
    std::lock_guard lock(manager.mutex);
    const auto it = manager.processes.find(id);
    if (it == manager.processes.end())
        return "";
    std::lock_guard log_lock(it->second.log->mutex);
    return it->second.log->text;
}

std::vector<std::string> list_running_apps_managed(ProcessManager& manager)
{
    std::vector<std::string> running;
    std::lock_guard lock(manager.mutex);
    for (auto& [id, process] : manager.processes) {
        if (process.stopped)
            continue;
        // An app runs while anything of its group lives, so a server left in the background
        // by an ended shell still shows as running and can still be stopped.
        if (!process.shell->exit_status() || sys::group_has_living_members(process.shell->pid())) {
            running.push_back(id);
            continue;
        }
        process.stopped = true;
    }
    return running;
}

} // namespace apps
