// What holds a launched app's processes. A control group holds them best: no process leaves it,
// by a new session, a double fork or the end of every process above it, and a frozen group
// starts nothing more. Without one the supervisor holds everything below it; should it be
// killed, what is left in the shell's session is still found while the shell lives.
#include "apps/holding.h"

#include "plugins/process.h"
#include "sys/cgroup.h"
#include "sys/supervisor.h"
#include "sys/token.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <thread>

namespace apps {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a stop lets the app end by itself after SIGTERM.
constexpr auto KILL_GRACE = 300ms;
// Stopping every process takes a few rounds at most; the kill goes ahead after this anyway.
constexpr auto FREEZE_LIMIT = 1s;
// More than a SIGKILL ever needs to take effect and the dead to be reaped.
constexpr auto REAP_LIMIT = 2s;
// Between two readings of the process table while processes die.
constexpr auto ROUND_PAUSE = 1ms;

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

// The program that makes a user scope of the user's service manager and runs a command in it.
std::filesystem::path scope_starter()
{
    const char* path = std::getenv("PATH");
    return sys::find_executable("systemd-run", path ? path : "");
}

// The user's service manager listens in the user's runtime folder, for its tools or on the bus.
bool user_manager_running()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    std::error_code error;
    const std::filesystem::path folder(runtime);
    return std::filesystem::exists(folder / "systemd" / "private", error) || std::filesystem::exists(folder / "bus", error);
}

std::vector<Holder> holders_to_try(Holder holder)
{
    if (holder != Holder::Best)
        return { holder };
    std::vector<Holder> order;
    for (const Holder candidate : { Holder::UserScope, Holder::OwnGroup })
        if (holder_offered(candidate))
            order.push_back(candidate);
    order.push_back(Holder::Supervisor);
    return order;
}

bool supervisor_alive(AppHolding& holding)
{
    if (holding.supervisor)
        return !holding.supervisor->exit_status();
    return holding.where.supervisor_start != 0 && sys::start_time(holding.where.supervisor) == holding.where.supervisor_start;
}

// The shell's session is the app's only while the shell lives: its id is the shell's pid, which
// another process may have once the session is gone.
bool shell_alive(const HeldApp& where)
{
    return where.shell_start != 0 && sys::start_time(where.shell) == where.shell_start;
}

// The app's processes without a control group, zombies among them: those below the supervisor
// while it lives, and those in `session` (0: none).
std::vector<sys::TreeProcess> supervised_processes(AppHolding& holding, pid_t session)
{
    std::vector<sys::TreeProcess> found;
    if (holding.supervisor) {
        if (holding.supervisor->while_unreaped([&](pid_t pid) { found = sys::processes_of(pid, session); }))
            return found;
        return sys::processes_of(0, session);
    }
    return sys::processes_of(supervisor_alive(holding) ? holding.where.supervisor : 0, session);
}

// Signals each process and each of their process groups (a zombie's too): a group's signal
// reaches every member at once, also one forked meanwhile, which the process table may not show
// yet. The supervisor's own group is left alone: it must live to reap the others.
void signal_processes(const std::vector<sys::TreeProcess>& processes, pid_t supervisor, int signal)
{
    std::set<pid_t> groups;
    for (const auto& process : processes)
        if (process.group > 1 && process.group != supervisor)
            groups.insert(process.group);
    for (const pid_t group : groups)
        (void)sys::signal_group(group, signal);
    for (const auto& process : processes)
        if (!process.zombie)
            (void)sys::signal_process(process.pid, signal);
}

bool any_living(const std::vector<sys::TreeProcess>& processes)
{
    return std::any_of(processes.begin(), processes.end(), [](const sys::TreeProcess& process) { return !process.zombie; });
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(ROUND_PAUSE);
    }
    return true;
}

void end_group(const HeldApp& where)
{
    const auto& group = where.group;
    if (sys::group_populated(group)) {
        (void)sys::signal_group_members(group, SIGTERM);
        if (!sys::wait_until_empty(group, KILL_GRACE)) {
            // Frozen, nothing in the group forks or answers a signal before the kill lands.
            const bool frozen = sys::set_group_frozen(group, true) && sys::wait_until_frozen(group, FREEZE_LIMIT);
            sys::kill_group(group, REAP_LIMIT);
            (void)sys::wait_until_empty(group, REAP_LIMIT);
            if (frozen)
                (void)sys::set_group_frozen(group, false);
        }
    }
    if (where.own_group)
        (void)sys::remove_group(group);
}

// Without a group, a process that forks and exits at once may be gone from the process table
// before it is read, its child not yet in it: the rounds go on until the supervisor has ended,
// which it does once it has reaped every process below it, and each round signals the process
// groups of what it found, which reach such a process all the same.
void end_supervised(AppHolding& holding)
{
    // Decided once: the stop ends the shell. While it lives its pid is taken, so its session and
    // group are the app's and nobody else's.
    const bool shell_held = shell_alive(holding.where);
    const pid_t session = shell_held ? holding.where.shell : 0;
    const pid_t supervisor = holding.where.supervisor;
    const auto found = [&] { return supervised_processes(holding, session); };
    const auto signal_all = [&](const std::vector<sys::TreeProcess>& processes, int signal) {
        signal_processes(processes, supervisor, signal);
        if (shell_held)
            (void)sys::signal_group(holding.where.shell, signal);
    };
    const auto ended = [&] { return !supervisor_alive(holding) && !any_living(found()); };
    // A supervisor of ours that still lives is waited for: its watcher says when it is reaped.
    const auto wait_for_end = [&](std::chrono::milliseconds limit) {
        if (holding.supervisor && !holding.supervisor->exit_status())
            return holding.supervisor->wait_for_end(limit) && ended();
        return poll_until(ended, limit);
    };
    if (ended())
        return;
    signal_all(found(), SIGTERM);
    if (wait_for_end(KILL_GRACE))
        return;
    // Stopped, a process forks no more; rounds until every one found is, as each may have started
    // another before its stop landed.
    const auto freeze_deadline = Clock::now() + FREEZE_LIMIT;
    for (;;) {
        const auto processes = found();
        signal_all(processes, SIGSTOP);
        const bool all_stopped = std::none_of(processes.begin(), processes.end(),
            [](const sys::TreeProcess& process) { return !process.zombie && !process.stopped; });
        if (all_stopped || Clock::now() >= freeze_deadline)
            break;
        std::this_thread::sleep_for(ROUND_PAUSE);
    }
    const auto kill_deadline = Clock::now() + REAP_LIMIT;
    do
        signal_all(found(), SIGKILL);
    while (!wait_for_end(ROUND_PAUSE) && Clock::now() < kill_deadline);
}

// The supervisor ends once it has reaped the rest; one that does not is killed.
void reap_supervisor(AppHolding& holding)
{
    if (holding.supervisor) {
        if (!holding.supervisor->wait_for_end(REAP_LIMIT) && holding.supervisor->signal(SIGKILL))
            (void)holding.supervisor->wait_for_end(REAP_LIMIT);
        return;
    }
    if (poll_until([&] { return !supervisor_alive(holding); }, REAP_LIMIT))
        return;
    (void)sys::signal_process(holding.where.supervisor, SIGKILL);
    (void)poll_until([&] { return !supervisor_alive(holding); }, REAP_LIMIT);
}

// Kills what a failed start left: the app's group, or everything below the supervisor.
void abandon(const sys::Supervised& started, const std::optional<std::filesystem::path>& group)
{
    if (group)
        sys::kill_group(*group, REAP_LIMIT);
    for (const pid_t below : sys::living_descendants(started.supervisor))
        (void)sys::signal_process(below, SIGKILL);
    (void)sys::signal_process(started.supervisor, SIGKILL);
    (void)sys::wait_for(started.supervisor);
    if (group && sys::wait_until_empty(*group, REAP_LIMIT))
        (void)sys::remove_group(*group);
}

} // namespace

bool holder_offered(Holder holder)
{
    switch (holder) {
    case Holder::UserScope:
        return user_manager_running() && !scope_starter().empty() && sys::unified_hierarchy();
    case Holder::OwnGroup:
        return sys::group_for_children().has_value();
    case Holder::Best:
    case Holder::Supervisor:
        break;
    }
    return true;
}

Result<StartedApp> start_held(Holder holder, sys::SpawnOptions options, bool stderr_on_3)
{
    TRY(supervisor, supervisor_program());
    const auto order = holders_to_try(holder);
    for (std::size_t attempt = 0; attempt < order.size(); ++attempt) {
        const Holder trying = order[attempt];
        const bool last = attempt + 1 == order.size();
        TRY(out, sys::open_pipe());
        TRY(err, sys::open_pipe());
        TRY_VOID(sys::set_non_blocking(out.read_end.get()));
        TRY_VOID(sys::set_non_blocking(err.read_end.get()));
        sys::SpawnOptions attempt_options = options;
        attempt_options.stdout_fd = out.write_end.get();
        attempt_options.stderr_fd = err.write_end.get();
        sys::SupervisorOptions how;
        how.stderr_on_3 = stderr_on_3;
        const auto suffix = sys::random_hex(8);
        if (!suffix)
            return fail("No random bytes to name the app's control group");
        const std::string name = std::string(GROUP_PREFIX) + *suffix;
        if (trying == Holder::UserScope) {
            const auto starter = scope_starter();
            if (starter.empty()) {
                if (last)
                    return fail("No user scope can hold the app: systemd-run is missing");
                continue;
            }
            how.starter = { starter.string(), "--user", "--scope", "--quiet", "--collect", "--unit=" + name, "--" };
        } else if (trying == Holder::OwnGroup) {
            const auto base = sys::group_for_children();
            auto made = base ? sys::create_group(*base / name) : Result<void>(fail("no group of this program's own"));
            if (!made) {
                if (last)
                    return fail("No control group can hold the app: " + made.error());
                continue;
            }
            how.group = *base / name;
        }
        auto started = sys::spawn_supervised(supervisor, attempt_options, how);
        if (!started || std::holds_alternative<sys::NotHeld>(*started)) {
            if (how.group)
                (void)sys::remove_group(*how.group);
            if (!started)
                return fail(started.error());
            if (last)
                return fail("The app could not be held: " + std::get<sys::NotHeld>(*started).reason);
            continue;
        }
        const auto supervised = std::get<sys::Supervised>(*started);
        auto holding = std::make_shared<AppHolding>();
        HeldApp& where = holding->where;
        where.supervisor = supervised.supervisor;
        where.supervisor_start = sys::start_time(supervised.supervisor).value_or(0);
        where.shell = supervised.command;
        where.shell_start = sys::start_time(supervised.command).value_or(0);
        if (how.group) {
            where.group = *how.group;
            where.own_group = true;
        } else if (trying == Holder::UserScope) {
            // Read before the supervisor can be reaped: then it has no group to show.
            auto scope = sys::group_of(supervised.supervisor);
            if (scope && scope->filename() == name + ".scope")
                where.group = *scope;
        }
        auto watched = sys::WatchedChild::watch(supervised.supervisor);
        if (!watched) {
            // Without a waiter the supervisor could not be reaped later, so the app does not run.
            abandon(supervised, how.group);
            return fail(watched.error());
        }
        holding->supervisor = std::move(*watched);
        return StartedApp { std::move(holding), std::move(out.read_end), std::move(err.read_end) };
    }
    return fail("The app could not be held");
}

bool holding_runs(AppHolding& holding)
{
    if (!holding.where.group.empty())
        return sys::group_populated(holding.where.group);
    return supervisor_alive(holding) || shell_alive(holding.where);
}

void end_holding(AppHolding& holding)
{
    std::lock_guard lock(holding.ending);
    if (!holding.where.group.empty())
        end_group(holding.where);
    else
        end_supervised(holding);
    reap_supervisor(holding);
}

} // namespace apps
