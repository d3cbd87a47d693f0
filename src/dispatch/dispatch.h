// The command dispatcher: matches a command name against the table, reads its arguments,
// runs it on the command thread, on the lane of its resource or as a task, and answers the
// caller exactly once.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "dispatch/call.h"
#include "shell/runtime.h"

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace shell {
class App;
}

namespace dispatch {

// Where a command runs.
// - Main: the one ordered lane of the quick commands (terminals, store, Kanban, ...).
// - Task: the blocking pool, several at once, in no order.
// - Git, File, Search: the lane of the path its argument names ("workdir", "path", "root"),
//   behind earlier commands on that path, a folder above it or a path below it.
// - Memory: the lane of the space named by "spaceId"; a command without one holds every space.
enum class Run { Main, Task, Git, File, Search, Memory };

// The lane a call of this kind holds; only meaningful for the lane kinds.
shell::Lane lane_of(Run run, const Json* arguments);

using Handler = Result<Json> (*)(Call& call);

struct Command {
    std::string_view name;
    Run run;
    Handler handler;
};

// Every command, sorted by name.
std::span<const Command> command_table();

using Invoke = shell::Invoke;

using shell::MAX_ARGUMENT_DEPTH;
using shell::nests_deeper_than;

// False when no command has this exact name; the caller answers it then.
bool dispatch(shell::App& app, Invoke invoke);

using shell::command_not_found;

// The answer of a command whose feature is not in this build yet.
Result<Json> not_available(const Call& call);

} // namespace dispatch
