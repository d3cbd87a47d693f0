// The tool router: the 18 tools agents can call, each a name, a description, the input schema
// of its parameter record and its body, in one static table. A row reads the record, resolves
// the space and the terminal or launcher it names before the body runs, and runs the body where
// the page's commands on the same thing run: a memory tool's in its space's lane, a terminal,
// launcher, Kanban or browser tool's in a turn among the page's quick commands.
#pragma once

#include "core/json.h"
#include "core/lanes.h"
#include "mcp/answer.h"
#include "mcp/approval.h"
#include "mcp/params.h"
#include "mcp/state.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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

// A call once its row has resolved what the record names.
struct ToolCall {
    BrambleyardMcp& handler;
    std::filesystem::path data_dir;
    // The space the call acts on: the record's space_id, trimmed and checked against the spaces
    // list, or else the stored active space as it stands. Empty for a tool without a space.
    std::string space;

    // The call's turn among the page's quick commands, for a tool on what they change.
    mutable lanes::Turn turn {};

    workbench::Workbench& bench() const { return handler.bench; }
    // Asks the user without the call's turn, so the page and other calls go on meanwhile (the
    // page's answer is itself a quick command), and takes a turn again after the answer: what
    // the call read before may have changed by then.
    Result<void> require_approval(std::string_view title, std::string_view detail) const;
    // Runs `work` in the page's lane of that resource, behind the page's commands on it.
    Result<void> in_lane(lanes::Lane lane, const std::function<void()>& work) const;
    // Waits for the call's turn among the page's quick commands.
    Result<void> take_turn() const;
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
