// Starting child processes: the one place that spawns anything. Children get argv arrays (no
// shell unless the shell is the job), their own environment and working directory, default
// signal dispositions and an empty signal mask, and no descriptor but 0, 1 and 2.
#pragma once

#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sys {

enum class Session { Same, NewGroup, NewSession };

struct SpawnOptions {
    // argv[0] is the program; a name without "/" is looked up in the parent's PATH.
    std::vector<std::string> argv;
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

struct Output {
    std::string out;
    std::string err;
    ExitStatus status;
};

// Runs to the end with stdin from /dev/null, reading both pipes together so neither fills.
// A child still running at `timeout` is killed (SIGKILL) and reported by its signal.
Result<Output> run_captured(SpawnOptions options,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The parent's environment as "KEY=value" entries, with `overrides` replacing or adding keys.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

// Looks up `name` in the directories of `path_value` (a PATH text); empty when absent.
std::filesystem::path find_executable(const std::string& name, const std::string& path_value);

} // namespace sys
