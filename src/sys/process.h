// Starting child processes: the one place that spawns anything. Children get argv arrays (no
// shell unless the shell is the job), their own environment and working directory, default
// signal dispositions and an empty signal mask, and no descriptor but 0, 1 and 2.
#pragma once

#include "core/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sys {

enum class Session { Same, NewGroup, NewSession };

struct SpawnOptions {
    // argv[0] is the program; a name without "/" is looked up in the parent's PATH.
    std::vector<std::string> argv;
    // When set, the file run instead of argv[0], which is then only the name the child sees.
    std::optional<std::filesystem::path> program;
    // "KEY=value" entries: the child's whole environment.
    std::vector<std::string> environment;
    std::optional<std::filesystem::path> cwd;
    // Descriptors that become the child's 0, 1 and 2; -1 means /dev/null.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // With NewSession, a terminal opened by path here becomes the child's controlling
    // terminal and its 0, 1 and 2 (the *_fd fields are then ignored).
    std::optional<std::filesystem::path> terminal;
    Session session = Session::Same;
};

Result<pid_t> spawn(const SpawnOptions& options);

struct ExitStatus {
    std::optional<int> code;   // set when the child exited
    std::optional<int> signal; // set when a signal ended it
    bool success() const { return code && *code == 0; }
};

// Waits for that one child (never any other) and reaps it.
Result<ExitStatus> wait_for(pid_t pid);
// Reaps the child if it has ended; nullopt while it still runs.
Result<std::optional<ExitStatus>> try_wait(pid_t pid);

// A child that a thread of its own reaps as soon as it ends, so no zombie stays behind. Signals
// go through it, so none can reach the pid once it has been reaped and perhaps reused.
class WatchedChild {
public:
    // Takes over reaping `pid`; fails only when the waiter thread cannot start.
    static Result<std::shared_ptr<WatchedChild>> watch(pid_t pid);

    pid_t pid() const { return m_pid; }
    // True once the child has ended and been reaped.
    bool wait_for_end(std::chrono::milliseconds limit);
    std::optional<ExitStatus> exit_status();
    // Sends `signal` to the child's process group unless the child was reaped; false then.
    bool signal_group(int signal);
    // Sends `signal` to the child itself unless it was reaped; false then.
    bool signal(int signal);
    // Runs `work` with the child's pid unless the child was reaped; false then. The child is not
    // reaped meanwhile, so the processes found below it are its own.
    bool while_unreaped(const std::function<void(pid_t)>& work);

    explicit WatchedChild(pid_t pid)
        : m_pid(pid)
    {
    }

private:
    void reap();

    const pid_t m_pid;
    std::mutex m_mutex; // guards m_status; held while reaping and while signalling
    std::condition_variable m_ended;
    std::optional<ExitStatus> m_status;
};

struct Output {
    std::string out;
    std::string err;
    ExitStatus status;
};

// Runs to the end with stdin from /dev/null, reading both pipes together so neither fills.
// A child still running at `timeout` is killed (SIGKILL) and reported by its signal.
Result<Output> run_captured(SpawnOptions options,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// As run_captured, but nullopt when the program, or the working folder, is not there.
Result<std::optional<Output>> run_captured_if_found(SpawnOptions options,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// run_captured_if_found for each, all at once (one thread reads all their pipes); results in order.
std::vector<Result<std::optional<Output>>> run_captured_together(std::vector<SpawnOptions> commands);

// The parent's environment as "KEY=value" entries, without the names kept from children, with
// `overrides` replacing or adding keys.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

// Leaves `name` out of every later environment_with(): a variable this process set for helpers
// of its own (the web engine's), which the programs it starts should not inherit.
void keep_from_children(std::string name);

// The user's shell for terminals and launcher apps: $SHELL when set and valid UTF-8 (even
// empty), else "/bin/bash".
std::string resolve_shell();

// Looks up `name` in the directories of `path_value` (a PATH text); empty when absent.
std::filesystem::path find_executable(const std::string& name, const std::string& path_value);

// The program a terminal runs: an absolute path as given; a relative one names a file in `cwd`
// when there is one, else a program on `path_value` (a PATH text). Else the OS's text for a
// missing file.
Result<std::filesystem::path> locate_program(const std::string& program, const std::filesystem::path& cwd,
    const std::string& path_value);

// Runs `program` in place of this process, as argv[0] and with this environment; only 0, 1 and 2
// stay open in it. Returns only when that failed: the OS's text.
std::string replace_this_process(const std::filesystem::path& program);

// kill(2) of one process, or of every process of a group; the caller decides what a failure means.
Result<void> signal_process(pid_t pid, int signal);
Result<void> signal_group(pid_t group, int signal);

// Whether the child has ended, without reaping it: until it is reaped its pid, which is also
// the id of its process group, cannot be reused.
Result<bool> has_ended(pid_t pid);

// Whether any process of group `group` is still alive (zombies do not count).
bool group_has_living_members(pid_t group);

// The living processes below `root` in the process table (its children, theirs, and so on),
// zombies left out. A pid is only sure to be one of them while `root` is not reaped.
std::vector<pid_t> living_descendants(pid_t root);

struct TreeProcess {
    pid_t pid = 0;
    pid_t group = 0;
    bool stopped = false; // by a stop signal
    // Ended and not yet reaped: it signals nothing, but until it is reaped its group, which it
    // still belongs to, is the same group.
    bool zombie = false;
};
// The processes below `root` (none when 0) and those of session `session` (none when 0), zombies
// among them, each once, from one reading of the process table. The newest are read first: a
// process that lives a moment is still there when its entry is read right after the listing.
std::vector<TreeProcess> processes_of(pid_t root, pid_t session);

// When the living process `pid` started, in clock ticks after boot: with its pid, what tells it
// from a later process given the same pid. None once it has ended (a zombie has ended).
std::optional<std::uint64_t> start_time(pid_t pid);

// The first word of the process's command line (argv[0]); none when it has none or is gone.
std::optional<std::string> program_of(pid_t pid);

struct Account {
    std::string home;
    std::string shell;
};
// The current user's entry in the user database.
std::optional<Account> current_account();

} // namespace sys
