// Launcher apps run below a supervisor: a small program of ours (supervisor_main.cpp) between
// this one and the app's shell. It is the child subreaper of everything the app starts, so a
// process that leaves the app's group or session still has it above, where a stop finds it; it
// ends by itself once the last of them has ended. This program stays no subreaper of its own:
// what other children leave behind is never reparented to it. Where the system offers one, the
// supervisor and the app are also in a control group of their own, which no process can leave.
#pragma once

#include "core/result.h"
#include "sys/process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace sys {

inline constexpr std::string_view SUPERVISOR_PROGRAM = "brambleyard-app-supervisor";

struct SupervisorOptions {
    // A program run first that runs the supervisor in its own place (a user scope's starter);
    // its arguments end with "--".
    std::vector<std::string> starter;
    // A control group the supervisor joins before the command starts.
    std::optional<std::filesystem::path> group;
    // The command starts with /dev/null as standard error and the real one as descriptor 3.
    bool stderr_on_3 = false;
};

struct Supervised {
    pid_t supervisor = 0;
    pid_t command = 0; // the command's pid, also the id of its session
};

// How a start went when the command did not run because what should hold it could not: the
// starter ended without running the supervisor, or the group refused it. Nothing of the command
// ran, so it may be started again another way.
struct NotHeld {
    std::string reason;
};

// Starts `options` (its argv and all, in the session of a new leader) below the supervisor
// program `supervisor`, which leads a session of its own. The supervisor is not reaped yet. When
// the command cannot start, its error, the supervisor already reaped.
Result<std::variant<Supervised, NotHeld>> spawn_supervised(
    const std::filesystem::path& supervisor, SpawnOptions options, const SupervisorOptions& how);

} // namespace sys
