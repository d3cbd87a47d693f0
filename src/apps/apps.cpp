// Launcher apps. The shell runs below the app's supervisor (sys/supervisor.h), as the leader of a
// new session, so its process group id is its pid and it never meets a controlling terminal of
// ours. Every process the app starts stays below the supervisor, also one that leaves the
// shell's group or session; stop and remove kill all of them.
#include "apps/apps.h"

#include "core/text.h"
#include "plugins/process.h"
#include "sys/process.h"
#include "sys/pty.h"
#include "sys/supervisor.h"
#include "sys/thread.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace apps {

namespace {

constexpr std::size_t READ_BYTES = 8192;
constexpr auto KILL_GRACE = std::chrono::milliseconds(300);
// A process may start another before the KILL reaches it, so the KILL goes round again, a few
// milliseconds apart, until nothing below the supervisor lives.
constexpr int KILL_ROUNDS = 50;
constexpr auto KILL_ROUND_PAUSE = std::chrono::milliseconds(10);

// Waiting this long for the supervisor to reap the killed app and end is more than a SIGKILL
// ever needs.
constexpr auto REAP_LIMIT = std::chrono::seconds(2);

// TERM to every process of the app, a grace, then KILL to them until none is left; the
// supervisor ends once it has reaped them, and is reaped in turn.
void kill_process_tree(sys::WatchedChild& supervisor)
{
    (void)supervisor.signal_descendants(SIGTERM);
    std::this_thread::sleep_for(KILL_GRACE);
    for (int round = 0; round < KILL_ROUNDS; ++round) {
        const auto signalled = supervisor.signal_descendants(SIGKILL);
        if (!signalled || *signalled == 0)
            break;
        std::this_thread::sleep_for(KILL_ROUND_PAUSE);
    }
    if (!supervisor.wait_for_end(REAP_LIMIT) && supervisor.signal(SIGKILL))
        (void)supervisor.wait_for_end(REAP_LIMIT);
}

Result<std::filesystem::path> supervisor_program()
{
    std::vector<std::filesystem::path> candidates;
    if (const auto& executable = plugins::executable_path(); !executable.empty())
        candidates.push_back(executable.parent_path() / sys::SUPERVISOR_PROGRAM);
#ifdef BRAMBLEYARD_SUPERVISOR_DIR
    candidates.push_back(std::filesystem::path(BRAMBLEYARD_SUPERVISOR_DIR) / sys::SUPERVISOR_PROGRAM);
#endif
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
    }
    return fail("The launcher's helper program " + std::string(sys::SUPERVISOR_PROGRAM) + " is missing");
}

// Kills the app unless it was stopped, and lets go of its pipes in any case.
void end_app(AppProcess& process)
{
    if (!process.stopped)
        kill_process_tree(*process.supervisor);
    process.stopped = true;
    process.readers->stop();
}

void read_log(const EventSink& emit, const std::string& id, sys::UniqueFd pipe, std::shared_ptr<AppLog> log,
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
        emit(event, Json(chunk));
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

Result<void> launch_app_managed(const EventSink& emit, ProcessManager& manager, const std::string& id,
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
    options.argv = { sys::resolve_shell(), "-l", "-i", "-c", trimmed };
    options.environment = sys::environment_with({});
    if (cwd && !cwd->empty())
        options.cwd = *cwd;
    options.stdout_fd = out.write_end.get();
    options.stderr_fd = err.write_end.get();
    // The shell leads a session of its own: in a group of its own under someone's terminal,
    // `bash -i` would stop itself on the terminal; its group id is still its pid.
    TRY(supervisor, supervisor_program());
    TRY(pid, sys::spawn_supervised(supervisor, options));
    out.write_end.reset();
    err.write_end.reset();
    auto supervised = sys::WatchedChild::watch(pid);
    if (!supervised) {
        // Without a waiter the supervisor could not be reaped later, so the app does not run.
        for (const pid_t below : sys::living_descendants(pid))
            (void)sys::signal_process(below, SIGKILL);
        (void)sys::signal_process(pid, SIGKILL);
        (void)sys::wait_for(pid);
        return fail(supervised.error());
    }

    auto log = std::make_shared<AppLog>();
    for (sys::Pipe* pipe : { &out, &err }) {
        auto handle = std::make_shared<sys::UniqueFd>(std::move(pipe->read_end));
        // Without its reader a pipe would fill and block the app, so the app does not run then.
        auto started = sys::start_detached(
            [emit, id, handle, log, readers] { read_log(emit, id, std::move(*handle), log, readers); });
        if (!started) {
            kill_process_tree(**supervised);
            readers->stop();
            return fail(started.error());
        }
    }

    std::lock_guard lock(manager.mutex);
    if (const auto old = manager.processes.find(id); old != manager.processes.end()) {
        end_app(old->second);
        manager.processes.erase(old);
    }
    manager.processes.emplace(id, AppProcess { std::move(*supervised), std::move(log), std::move(readers), false });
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
        // An app runs while anything of it lives: its supervisor ends only after the last of its
        // processes, so a server left in the background by an ended shell, in its group or not,
        // still shows as running and can still be stopped.
        if (!process.supervisor->exit_status()) {
            running.push_back(id);
            continue;
        }
        process.stopped = true;
    }
    return running;
}

} // namespace apps
