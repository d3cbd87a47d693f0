// Launcher apps. The shell runs below the app's supervisor (sys/supervisor.h), as the leader of a
// new session, so its process group id is its pid and it never meets a controlling terminal of
// ours; where the system offers one, the app also has a control group of its own (holding.h).
// Every process the app starts stays held, also one that leaves the shell's group or session;
// stop and remove end all of them. The ending runs without the registry's lock, so the running
// list and the logs answer meanwhile.
#include "apps/apps.h"

#include "apps/holding.h"
#include "apps/record.h"
#include "core/text.h"
#include "sys/process.h"
#include "sys/pty.h"
#include "sys/thread.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace apps {

namespace {

constexpr std::size_t READ_BYTES = 8192;

// An interactive shell without a terminal says so on standard error as it starts (bash "cannot
// set terminal process group" and "no job control in this shell", dash "can't access tty; job
// control turned off"). A Bourne shell starts with /dev/null there and takes the real one back
// from descriptor 3 before the command, so those notices, and whatever else its start-up files
// write there, reach no log.
constexpr std::string_view TAKE_BACK_STDERR = "exec 2>&3 3>&-\n";

bool takes_back_stderr(const std::string& shell)
{
    static constexpr std::array<std::string_view, 10> BOURNE_SHELLS { "sh", "bash", "dash", "zsh", "ksh", "ksh93",
        "mksh", "ash", "yash", "posh" };
    const std::string name = std::filesystem::path(shell).filename().string();
    return std::find(BOURNE_SHELLS.begin(), BOURNE_SHELLS.end(), name) != BOURNE_SHELLS.end();
}

// Python writes its standard output into a pipe a buffer (8 KiB) at a time, so an app's prints
// would reach the log long after they were made; unbuffered, it writes each at once, as it does
// on a terminal. A value the user set stays.
std::vector<std::pair<std::string, std::string>> launch_environment()
{
    if (std::getenv("PYTHONUNBUFFERED"))
        return {};
    return { { "PYTHONUNBUFFERED", "1" } };
}

// Ends the app unless it was stopped, and lets go of its pipes in any case.
void end_app(ProcessManager& manager, const std::string& id, const AppProcess& process)
{
    if (!process.stopped) {
        if (manager.before_ending)
            manager.before_ending(id);
        end_holding(*process.holding);
    }
    if (process.readers)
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
    TRY(waker, sys::Waker::create());
    auto readers = std::make_shared<sys::ReaderStop>(std::move(waker));
    const std::string shell = sys::resolve_shell();
    const bool quiet_start = takes_back_stderr(shell);
    sys::SpawnOptions options;
    options.argv = { shell, "-l", "-i", "-c", quiet_start ? std::string(TAKE_BACK_STDERR) + trimmed : trimmed };
    options.environment = sys::environment_with(launch_environment());
    if (cwd && !cwd->empty())
        options.cwd = *cwd;
    TRY(started, start_held(manager.holder, std::move(options), quiet_start));

    auto log = std::make_shared<AppLog>();
    for (sys::UniqueFd* pipe : { &started.out, &started.err }) {
        auto handle = std::make_shared<sys::UniqueFd>(std::move(*pipe));
        // Without its reader a pipe would fill and block the app, so the app does not run then.
        auto reading = sys::start_detached(
            [emit, id, handle, log, readers] { read_log(emit, id, std::move(*handle), log, readers); });
        if (!reading) {
            end_holding(*started.holding);
            readers->stop();
            return fail(reading.error());
        }
    }

    std::optional<AppProcess> replaced;
    {
        std::lock_guard lock(manager.mutex);
        if (const auto old = manager.processes.find(id); old != manager.processes.end()) {
            replaced = std::move(old->second);
            manager.processes.erase(old);
        }
        manager.processes.emplace(id, AppProcess { std::move(started.holding), std::move(log), std::move(readers), false });
    }
    if (replaced)
        end_app(manager, id, *replaced);
    save_record(manager);
    return {};
}

void stop_app_managed(ProcessManager& manager, const std::string& id)
{
    AppProcess stopping;
    {
        std::lock_guard lock(manager.mutex);
        const auto it = manager.processes.find(id);
        if (it == manager.processes.end() || it->second.stopped)
            return;
        stopping = it->second;
    }
    end_app(manager, id, stopping);
    {
        std::lock_guard lock(manager.mutex);
        // A launch meanwhile put a new app in its place, which runs.
        if (const auto it = manager.processes.find(id); it != manager.processes.end() && it->second.holding == stopping.holding)
            it->second.stopped = true;
    }
    save_record(manager);
}

void remove_app_managed(ProcessManager& manager, const std::string& id)
{
    AppProcess removed;
    {
        std::lock_guard lock(manager.mutex);
        const auto it = manager.processes.find(id);
        if (it == manager.processes.end())
            return;
        removed = std::move(it->second);
        manager.processes.erase(it);
    }
    end_app(manager, id, removed);
    save_record(manager);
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
    std::vector<std::pair<std::string, std::shared_ptr<AppHolding>>> unmarked;
    {
        std::lock_guard lock(manager.mutex);
        for (const auto& [id, process] : manager.processes)
            if (!process.stopped)
                unmarked.emplace_back(id, process.holding);
    }
    // An app runs while anything of it lives: a server left in the background by an ended shell,
    // in its group or not, still shows as running and can still be stopped.
    std::vector<std::string> running;
    std::vector<std::pair<std::string, std::shared_ptr<AppHolding>>> ended;
    for (auto& app : unmarked) {
        if (holding_runs(*app.second))
            running.push_back(std::move(app.first));
        else
            ended.push_back(std::move(app));
    }
    if (ended.empty())
        return running;
    {
        std::lock_guard lock(manager.mutex);
        for (const auto& [id, holding] : ended)
            if (const auto it = manager.processes.find(id); it != manager.processes.end() && it->second.holding == holding)
                it->second.stopped = true;
    }
    // Nothing is left to signal: this removes an empty group of ours and reaps.
    for (const auto& [id, holding] : ended)
        end_holding(*holding);
    save_record(manager);
    return running;
}

} // namespace apps
