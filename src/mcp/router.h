// The tool router: the 18 tools agents can call, each a name, a description, the input schema
// of its parameter record and its body, in one static table.
#pragma once

#include "core/json.h"
#include "mcp/answer.h"
#include "mcp/approval.h"
#include "mcp/params.h"
#include "mcp/state.h"

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

namespace workbench {
struct Workbench;
}

namespace mcp {

// What a tool body works with: the application's state and its way to ask the user.
struct BrambleyardMcp {
    workbench::Workbench& bench;
    ApprovalBroker& approvals;
    Emit emit;
    std::chrono::milliseconds approval_timeout = APPROVAL_TIMEOUT;
    // The call's tie to its agent's connection; none for calls made in process.
    std::shared_ptr<const CallScope> call = nullptr;

    Result<void> require_approval(std::string_view title, std::string_view detail) const;
};

struct Tool {
    std::string_view name;
    std::string_view description;
    const Json& (*input_schema)();
    // Reads the arguments (a JSON object) and runs the body.
    ToolAnswer (*call)(BrambleyardMcp& handler, const Json& arguments);
};

// Every tool, in the order the routes are registered.
std::span<const Tool> tool_router();

// The tool of that name, or null.
const Tool* find_tool(std::string_view name);

// The answer of tools/list: {"tools": [...]} sorted by name, built once.
const Json& tool_list();

} // namespace mcp
