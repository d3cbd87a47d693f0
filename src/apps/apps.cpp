// Launcher apps. The shell runs as the leader of a new session, so its process group id is its
// pid and it never meets a controlling terminal of ours; stop and remove kill the whole group.
#include "apps/apps.h"

#include "core/text.h"
#include "sys/process.h"
#include "sys/pty.h"
#include "sys/thread.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace apps {

namespace {

constexpr std::size_t READ_BYTES = 8192;
constexpr auto KILL_GRACE = std::chrono::milliseconds(300);

// TERM to the group, a grace, then KILL to the group and the leader, and the leader reaped.
// The leader is still unreaped here, so its pid names no other group.
void kill_process_tree(pid_t pid)
{
    (void)sys::signal_group(pid, SIGTERM);
    std::this_thread::sleep_for(KILL_GRACE);
    (void)sys::signal_group(pid, SIGKILL);
    (void)sys::signal_process(pid, SIGKILL);
    (void)sys::wait_for(pid);
}

void read_log(const EventSink& emit, const std::string& id, sys::UniqueFd pipe, std::shared_ptr<AppLog> log)
{
    const std::string event = "app-log:" + id;
    char buffer[READ_BYTES];
    // A character split between two reads is carried over and decoded whole.
    std::string pending;
    for (;;) {
        auto read = sys::read_some(pipe.get(), buffer, READ_BYTES);
        const bool ended = !read || read->outcome != sys::ReadOutcome::Data;
        if (!ended)
            pending.append(buffer, read->length);
        const std::size_t carried = ended ? 0 : text::incomplete_utf8_tail(pending);
        const std::string chunk = text::lossy_utf8(std::string_view(pending).substr(0, pending.size() - carried));
        pending.erase(0, pending.size() - carried);
        if (!chunk.empty()) {
            {
                std::lock_guard lock(log->mutex);
                append_to_log(log->text, chunk);
            }
            emit(event, Json(chunk));
        }
        if (ended)
            return;
    }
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
    sys::SpawnOptions options;
    options.argv = { sys::resolve_shell(), "-l", "-i", "-c", trimmed };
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

    auto log = std::make_shared<AppLog>();
    for (sys::Pipe* pipe : { &out, &err }) {
        auto handle = std::make_shared<sys::UniqueFd>(std::move(pipe->read_end));
        // Without its reader a pipe would fill and block the app, so the app does not run then.
        auto started = sys::start_detached([emit, id, handle, log] { read_log(emit, id, std::move(*handle), log); });
        if (!started) {
            kill_process_tree(pid);
            return fail(started.error());
        }
    }

    std::lock_guard lock(manager.mutex);
    if (const auto old = manager.processes.find(id); old != manager.processes.end()) {
        if (!old->second.stopped)
            kill_process_tree(old->second.pid);
        manager.processes.erase(old);
    }
    manager.processes.emplace(id, AppProcess { pid, std::move(log), false });
    return {};
}

void stop_app_managed(ProcessManager& manager, const std::string& id)
{
    std::lock_guard lock(manager.mutex);
    const auto it = manager.processes.find(id);
    if (it == manager.processes.end() || it->second.stopped)
        return;
    kill_process_tree(it->second.pid);
    it->second.stopped = true;
}

void remove_app_managed(ProcessManager& manager, const std::string& id)
{
    std::lock_guard lock(manager.mutex);
    const auto it = manager.processes.find(id);
    if (it == manager.processes.end())
        return;
    if (!it->second.stopped)
        kill_process_tree(it->second.pid);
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
        auto ended = sys::has_ended(process.pid);
        if (ended && (!*ended || sys::group_has_living_members(process.pid))) {
            running.push_back(id);
            continue;
        }
        if (ended)
            (void)sys::wait_for(process.pid);
        process.stopped = true;
    }
    return running;
}

} // namespace apps
