// Start-up: from the executable's entry point to the running event loop.
#pragma once

#include "core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
class Builder;
struct Context;
}

namespace startup {

// Configures the shell, builds the context and runs the event loop; does not return.
[[noreturn]] void run();

// Plug-ins, state objects, the setup hook and the command handler, in their order.
void configure(shell::Builder& builder);

// The workbench over the registered state objects, set on `app`.
void build_workbench(shell::App& app);

// Runs once when the event loop is ready, after the window "main" exists.
Result<void> setup(shell::App& app);

// Shows, then focuses the window "main"; the arguments are not used.
void on_second_launch(shell::App& app, const std::vector<std::string>& arguments, const std::string& cwd);

// True when the flag file's text, trimmed of white space, is exactly "true".
bool mcp_flag_on(std::string_view text);

// The application context, built on a thread of its own with an 8 MiB stack.
shell::Context build_context();

} // namespace startup
