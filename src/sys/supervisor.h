// Launcher apps run below a supervisor: a small program of ours (supervisor_main.cpp) between
// this one and the app's shell. It is the child subreaper of everything the app starts, so a
// process that leaves the app's group or session still has it above, where a stop finds it; it
// ends by itself once the last of them has ended. This program stays no subreaper of its own:
// what other children leave behind is never reparented to it.
#pragma once

#include "core/result.h"
#include "sys/process.h"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace sys {

inline constexpr std::string_view SUPERVISOR_PROGRAM = "brambleyard-app-supervisor";

// Starts `options` (its argv and all, in the session of a new leader) below the supervisor
// program `supervisor`, which leads a session of its own. Returns the supervisor's pid once the
// command runs; when the command cannot start, its error, the supervisor already reaped.
Result<pid_t> spawn_supervised(const std::filesystem::path& supervisor, SpawnOptions options);

} // namespace sys
