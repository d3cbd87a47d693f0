// The tool router: the 18 tools agents can call, each a name, a description, the input schema
// of its parameter record, what it acts on (spaces::Target) and its body, in one static table. A
// row reads the record and resolves its target before the body runs, and the target says where
// the body runs, as for the page's commands on the same thing: a memory tool's in its space's
// memory lane, a tool on a space, terminal or launcher in a turn among the page's quick
// commands, a Git action in its repository's lane.
#pragma once

#include "core/json.h"
#include "core/lanes.h"
#include "mcp/answer.h"
#include "mcp/approval.h"
#include "mcp/params.h"
#include "mcp/state.h"
#include "spaces/target.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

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
    // The call's tie to its agent; none for calls made in process.
    std::shared_ptr<CallScope> call = nullptr;
    // Where the rest of a call runs once the user has approved (given the call's share of its
    // agent's threads), and how the wait's time-out is measured, for calls that hold no thread
    // while the user decides. Without them (calls made in process) the calling thread waits.
    std::function<void(std::function<void(std::shared_ptr<void> place)> work)> resume = nullptr;
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after = nullptr;
    // The call's share of its agent's threads as the pool gave it, so an agent's calls in lanes
    // count against its share. The call takes it off the handler as it starts and carries it
    // with its work; it is let go of while the user decides and when the call ends.
    std::shared_ptr<void> place = nullptr;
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
    // The shared state as this part of the call reads it, each key once (see state()).
    mutable std::shared_ptr<spaces::SharedState> shared {};

    workbench::Workbench& bench() const { return handler.bench; }
    // The spaces list and the active space as this part of the call reads them: kept across a
    // hop into a lane, read afresh after the user's answer.
    const spaces::SharedState& state() const;
    // The call asks the user and, once approved, goes on with `then`, whose answer is the
    // call's. It lets go of its turn while the user decides, so the page and other calls go on
    // meanwhile (the page's answer is itself a quick command), and `then` runs in a turn taken
    // again: what the call read before may have changed by then. Nothing of `then` runs on a
    // rejection, a time-out or a cancel. The body returns what this returns.
    ToolAnswer ask(std::string title, std::string detail, std::function<ToolAnswer(const ToolCall&)> then) const;
    // The same, with lines the prompt shows under the detail.
    ToolAnswer ask(std::string title, std::string detail, std::vector<std::string> notes,
        std::function<ToolAnswer(const ToolCall&)> then) const;
    // The call goes on with `then` in the page's lane of that resource, behind the page's work on
    // it, holding no thread while it waits and without the call's turn. The body returns what
    // this returns.
    ToolAnswer in_lane(lanes::Lane lane, std::function<ToolAnswer(const ToolCall&)> then) const;
    // Waits for the call's turn among the page's quick commands.
    Result<void> take_turn() const;
};

// The rest of a call: in a lane when it names one, otherwise after the user's approval.
struct Gate {
    // What the user approves first; a hop into a lane asks nothing.
    std::string title;
    std::string detail;
    std::vector<std::string> notes;
    std::optional<lanes::Lane> lane;
    std::filesystem::path data_dir;
    std::string space;
    bool ordered = false; // takes a turn again before it goes on
    std::shared_ptr<spaces::SharedState> shared; // kept for a hop into a lane
    std::function<ToolAnswer(const ToolCall&)> then;
};

// Where a call's answer goes: the answer, or nothing once the agent has cancelled the call.
using Answered = std::function<void(std::optional<ToolAnswer> answer)>;

struct Tool {
    std::string_view name;
    std::string_view description;
    const Json& (*input_schema)();
    // Reads the arguments (a JSON object) and runs the body, up to its first gate.
    ToolAnswer (*run)(BrambleyardMcp& handler, const Json& arguments);

    // The whole call on the calling thread, which waits there for any approval.
    ToolAnswer call(BrambleyardMcp& handler, const Json& arguments) const;
    // The call holding no thread while the user decides; `answered` is told once.
    void start(std::shared_ptr<BrambleyardMcp> handler, const Json& arguments, Answered answered) const;
};

// Runs a body as Tool::start runs a tool's: up to its first gate here, the rest once approved.
void start_body(std::shared_ptr<BrambleyardMcp> handler, const std::function<ToolAnswer(BrambleyardMcp&)>& body,
    Answered answered);

// Every tool, in the order the routes are registered.
std::span<const Tool> tool_router();

// The tool of that name, or null.
const Tool* find_tool(std::string_view name);

// The answer of tools/list: {"tools": [...]} sorted by name, built once.
const Json& tool_list();

} // namespace mcp
