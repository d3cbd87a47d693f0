// What input sent to a terminal does, in words for the approval prompt: each control key and
// escape sequence of the standard keys it holds, and whether what runs depends on what the shell
// holds (its history, completions, deleted text), which the prompt cannot show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mcp::tools {

struct InputWords {
    // One line per kind of key, in the order they first come: "Up: recalls an earlier command",
    // with "(3 times)" after the key's name when it comes more than once.
    std::vector<std::string> keys;
    bool depends_on_shell = false;
};

// `on_line` is what the terminal's line holds already, which the input goes on.
InputWords describe_input(std::string_view input, std::string_view on_line = {});

// The line the prompt shows when `depends_on_shell`.
inline constexpr std::string_view DEPENDS_ON_SHELL
    = "What will run cannot be shown here: it depends on what the shell holds (its history, its completions or "
      "text deleted earlier).";

} // namespace mcp::tools
