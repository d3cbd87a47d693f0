// The command dispatcher: matches a command name against the table, reads its arguments,
// runs it on the command thread or as a task, and answers the caller exactly once.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "dispatch/call.h"

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace shell {
class App;
}

namespace dispatch {

enum class Run { Main, Task };

using Handler = Result<Json> (*)(Call& call);

struct Command {
    std::string_view name;
    Run run;
    Handler handler;
};

// Every command, sorted by name.
std::span<const Command> command_table();

struct Invoke {
    std::string command;
    // Absent when the call carried raw bytes instead of a JSON object.
    std::optional<Json> arguments;
    ChannelOpener open_channel;
    // Called exactly once with the command's value or error text.
    std::function<void(Result<Json>)> respond;
};

// Arguments nested deeper than this are refused before any handler reads them: copying,
// comparing or writing out a JSON value recurses once per level and would overflow the stack.
inline constexpr std::size_t MAX_ARGUMENT_DEPTH = 128;

// Whether `value` has more than `limit` levels of arrays and objects; never recurses.
bool nests_deeper_than(const Json& value, std::size_t limit);

// False when no command has this exact name; the caller answers it then.
bool dispatch(shell::App& app, Invoke invoke);

// The shell's own answer for a name that is not a command.
std::string command_not_found(std::string_view name);

// The answer of a command whose feature is not in this build yet.
Result<Json> not_available(const Call& call);

} // namespace dispatch
