// One call of the page as the shell hands it on: the command, its arguments, how to open the
// channels it names, and where its one answer goes.
#pragma once

#include "core/channel.h"
#include "core/json.h"
#include "core/result.h"

#include <functional>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// Turns the page's channel reference into a channel, or null when it is not one.
using ChannelOpener = std::function<ChannelPtr(const Json& reference)>;

struct Invoke {
    std::string command;
    // Absent when the call carried raw bytes instead of a JSON object.
    std::optional<Json> arguments;
    // The label of the window that called ("main" for the test bridge, which drives that page).
    std::string window;
    ChannelOpener open_channel;
    // Called exactly once with the command's value or error text.
    std::function<void(Result<Json>)> respond;
};

// Arguments nested deeper than this are refused before any handler reads them: copying,
// comparing or writing out a JSON value recurses once per level and would overflow the stack.
inline constexpr std::size_t MAX_ARGUMENT_DEPTH = 128;

// Whether `value` has more than `limit` levels of arrays and objects; never recurses.
bool nests_deeper_than(const Json& value, std::size_t limit);

// The shell's own answer for a name that is not a command.
std::string command_not_found(std::string_view name);

} // namespace shell
