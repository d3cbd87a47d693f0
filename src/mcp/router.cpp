// The tool table, one row per tool in registration order, and the listing agents receive.
#include "mcp/router.h"

#include "mcp/schema.h"
#include "mcp/tools.h"
#include "mcp/tools/workspace.h"
#include "workbench/workbench.h"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <vector>

namespace mcp {

namespace {

// Where a tool's body runs: at once, in the memory lane of its space as the page's memory
// commands do, or in a turn among the page's quick commands as the page's commands on
// terminals, launchers, the store and Kanban do.
enum class Holds { Nothing, Space, Turn };

// The body, given the target its record names when it takes one (a terminal, a launcher), which
// the row resolves once before the body runs.
template <class P, auto Body>
ToolAnswer run_body(ToolCall& call, const P& params)
{
    if constexpr (std::is_invocable_v<decltype(Body), ToolCall&, const P&>) {
        return Body(call, params);
    } else {
        auto target = tools::resolve_target(call, params);
        if (!target)
            return std::move(target.error());
        return Body(call, params, *target);
    }
}

// Reads the record and resolves its space, then runs the body; arguments that do not fit and a
// space that cannot be resolved are the agent's to fix, so they come back as a tool result. A
// turn is taken before the space is read, so the reads are in order with the page's writes.
template <class P, auto Body, Holds HOLDS>
ToolAnswer route(BrambleyardMcp& handler, const Json& arguments)
{
    auto params = read_params<P>(arguments);
    if (!params)
        return tool_error("failed to deserialize parameters: " + params.error());
    TRY(data_dir, handler.bench.data_dir);
    ToolCall call { handler, std::move(data_dir), {} };
    if constexpr (HOLDS == Holds::Turn) {
        TRY_VOID(call.take_turn());
    }
    TRY(space, tools::resolve_space_id(call, params->space_id));
    call.space = std::move(space);
    if constexpr (HOLDS == Holds::Space) {
        std::optional<ToolAnswer> answer;
        TRY_VOID(call.in_lane(lanes::space_lane(call.space), [&] { answer = run_body<P, Body>(call, *params); }));
        return std::move(*answer);
    } else {
        return run_body<P, Body>(call, *params);
    }
}

ToolAnswer route_workspaces_list(BrambleyardMcp& handler, const Json&)
{
    TRY(data_dir, handler.bench.data_dir);
    ToolCall call { handler, std::move(data_dir), {} };
    return tools::workspaces_list(call);
}

template <class P>
const Json& schema()
{
    return input_schema<P>();
}

// A tool whose arguments are the record P: its schema and its reader both come from P.
template <class P, auto Body, Holds HOLDS = Holds::Nothing>
constexpr Tool tool(std::string_view name, std::string_view description)
{
    return { name, description, schema<P>, route<P, Body, HOLDS> };
}

// The memory tools that queue behind the page's memory commands on their space. A refresh does
// not: the page's own pass runs outside its lane too.
template <class P, ToolAnswer (*Body)(ToolCall&, const P&)>
constexpr Tool memory_tool(std::string_view name, std::string_view description)
{
    return tool<P, Body, Holds::Space>(name, description);
}

// The tools on what the page's quick commands change (terminals, launchers, Kanban, the browser's
// stored address): in order with those commands.
template <class P, auto Body>
constexpr Tool ordered_tool(std::string_view name, std::string_view description)
{
    return tool<P, Body, Holds::Turn>(name, description);
}

constexpr std::array TOOLS = std::to_array<Tool>({
    { "workspaces_list",
        "List brambleyard workspaces, their IDs and working directories. The currently selected workspace is marked "
        "active.",
        empty_schema, route_workspaces_list },
    tool<MemorySpaceParams, tools::workspace_health>("workspace_health",
        "Return a read-only health summary for one workspace: Git repositories and changes, running apps and recent "
        "error logs, terminal count, Kanban workload, BRYMemory status, and latest agent handoff."),
    tool<GitParams, tools::git_manage>("git_manage",
        "Inspect and manage Git through the same backend as the brambleyard Git panel. Commit, delete_branch, pull, "
        "and push require approval in the brambleyard UI."),
    ordered_tool<BrowserParams, tools::browser_manage>("browser_manage",
        "Control the workspace browser with safe navigation operations only: status, navigate, back, forward, and "
        "reload. Arbitrary JavaScript execution is not exposed."),
    memory_tool<MemorySpaceParams, tools::memory_status>("memory_status", "Return BRYMemory index status for a workspace."),
    memory_tool<MemoryQueryParams, tools::memory_search>("memory_search",
        "Search shared BRYMemory for relevant files, symbols, decisions, handoffs, and Kanban tasks. Prefer "
        "memory_context_for_task before broad filesystem search."),
    memory_tool<MemoryQueryParams, tools::memory_get_symbol>("memory_get_symbol",
        "Look up a code symbol by name and return its definition location, signature context, and freshness."),
    memory_tool<MemorySpaceParams, tools::memory_recent_changes>("memory_recent_changes",
        "Return recent Git commits and uncommitted paths for the workspace, alongside the current indexed commit."),
    memory_tool<MemoryContextParams, tools::memory_context_for_task>("memory_context_for_task",
        "Build a compact, token-budgeted codebase context packet for a development task. Call this before scanning "
        "many files; verify freshness and fall back to files when evidence is insufficient."),
    memory_tool<MemoryQueryParams, tools::memory_graph>("memory_graph",
        "Get a focused knowledge-graph neighborhood for a symbol, file, decision, or concept."),
    tool<MemorySpaceParams, tools::memory_refresh>("memory_refresh",
        "Refresh the workspace BRYMemory index incrementally after code changes."),
    memory_tool<MemoryRecordParams, tools::memory_record_decision>("memory_record_decision",
        "Record an architectural or implementation decision in shared memory, including its rationale."),
    memory_tool<MemoryRecordParams, tools::memory_record_handoff>("memory_record_handoff",
        "Record an agent handoff with completed work, remaining work, risks, and suggested next action."),
    memory_tool<MemoryRecordParams, tools::memory_record_note>("memory_record_note",
        "Record a durable codebase note that should be shared with future agents."),
    memory_tool<MemorySupersedeParams, tools::memory_mark_superseded>("memory_mark_superseded",
        "Mark an outdated memory note as superseded by a replacement note."),
    ordered_tool<AppsParams, tools::apps_manage>("apps_manage",
        "Manage launchers in a workspace Apps tab, start or stop them, and inspect their captured stdout/stderr "
        "logs. Use list before mutating when IDs are unknown. Launcher commands run through PowerShell on Windows, "
        "so chain steps with `;` rather than `&&`."),
    ordered_tool<KanbanParams, tools::kanban_manage>("kanban_manage",
        "Read and modify the workspace Kanban board: columns and tasks can be created, updated, moved, and deleted. "
        "Use get before mutating when IDs are unknown. When the user references a task as @task:<id>, call action "
        "get_task with that id to load its full details (title, description, priority, and which column it sits "
        "in)."),
    ordered_tool<TerminalsParams, tools::terminals_manage>("terminals_manage",
        "Inspect and control workspace terminal panes. It can add, rename or close panes, start a command in a new "
        "pane, and send text to an existing pane. Use list before targeting a pane."),
});

// The tools by name, for lookups and the listing.
const std::vector<const Tool*>& by_name()
{
    static const std::vector<const Tool*> SORTED = [] {
        std::vector<const Tool*> tools;
        for (const Tool& tool : TOOLS)
            tools.push_back(&tool);
        std::sort(tools.begin(), tools.end(), [](const Tool* a, const Tool* b) { return a->name < b->name; });
        return tools;
    }();
    return SORTED;
}

} // namespace

Result<void> ToolCall::in_lane(lanes::Lane lane, const std::function<void()>& work) const
{
    const auto& run_in_lane = handler.bench.run_in_lane;
    if (!run_in_lane) {
        work();
        return {};
    }
    if (!run_in_lane(std::move(lane), work))
        return fail("the tool ended without an answer: the application is stopping");
    return {};
}

Result<void> ToolCall::take_turn() const
{
    const auto& take = handler.bench.take_turn;
    if (!take)
        return {};
    turn = take();
    if (!turn)
        return fail("the tool ended without an answer: the application is stopping");
    return {};
}

ToolAnswer ToolCall::ask(std::string title, std::string detail, std::function<ToolAnswer(const ToolCall&)> then) const
{
    return ask(std::move(title), std::move(detail), {}, std::move(then));
}

ToolAnswer ToolCall::ask(std::string title, std::string detail, std::vector<std::string> notes,
    std::function<ToolAnswer(const ToolCall&)> then) const
{
    ToolAnswer gated = ToolResult {};
    gated.gate = std::make_shared<Gate>(Gate { std::move(title), std::move(detail), std::move(notes), data_dir, space,
        static_cast<bool>(turn), std::move(then) });
    return gated;
}

namespace {

// The rest of a gated call on the calling thread, which waits for each answer.
ToolAnswer settle_here(BrambleyardMcp& handler, ToolAnswer answer)
{
    while (answer.gate) {
        const auto gate = std::move(answer.gate);
        TRY_VOID(require_approval(handler.approvals, handler.emit, gate->title, gate->detail, handler.approval_timeout,
            handler.call.get(), gate->notes));
        ToolCall call { handler, gate->data_dir, gate->space };
        if (gate->ordered) {
            TRY_VOID(call.take_turn());
        }
        answer = gate->then(call);
    }
    return answer;
}

bool cancelled(const BrambleyardMcp& handler)
{
    return handler.call && handler.call->gone;
}

// The rest of a gated call without a waiting thread: the verdict goes on with it.
void settle(const std::shared_ptr<BrambleyardMcp>& handler, ToolAnswer answer, const Answered& answered)
{
    if (!answer.gate)
        return answered(std::move(answer));
    if (cancelled(*handler))
        return answered(std::nullopt);
    auto gate = std::move(answer.gate);
    auto decided = [handler, gate, answered](Verdict verdict) {
        if (verdict == Verdict::Withdrawn)
            return answered(std::nullopt);
        if (const auto refused = refusal_text(verdict))
            return answered(tool_error(*refused));
        handler->resume([handler, gate, answered] {
            if (cancelled(*handler))
                return answered(std::nullopt);
            ToolCall call { *handler, gate->data_dir, gate->space };
            if (gate->ordered)
                if (auto taken = call.take_turn(); !taken)
                    return answered(tool_error(std::move(taken.error())));
            settle(handler, gate->then(call), answered);
        });
    };
    const auto id
        = ask_approval(handler->approvals, handler->emit, gate->title, gate->detail, handler->call.get(), decided, gate->notes);
    if (!id)
        return cancelled(*handler) ? answered(std::nullopt) : answered(tool_error(id.error()));
    handler->after(handler->approval_timeout, [handler, id = *id] { expire_approval(handler->approvals, handler->emit, id); });
}

} // namespace

ToolAnswer Tool::call(BrambleyardMcp& handler, const Json& arguments) const
{
    return settle_here(handler, run(handler, arguments));
}

void Tool::start(std::shared_ptr<BrambleyardMcp> handler, const Json& arguments, Answered answered) const
{
    start_body(std::move(handler), [&](BrambleyardMcp& h) { return run(h, arguments); }, std::move(answered));
}

void start_body(std::shared_ptr<BrambleyardMcp> handler, const std::function<ToolAnswer(BrambleyardMcp&)>& body,
    Answered answered)
{
    auto answer = body(*handler);
    if (!handler->resume || !handler->after)
        return answered(settle_here(*handler, std::move(answer)));
    settle(handler, std::move(answer), answered);
}

std::span<const Tool> tool_router()
{
    return TOOLS;
}

const Tool* find_tool(std::string_view name)
{
    const auto& tools = by_name();
    const auto it = std::lower_bound(
        tools.begin(), tools.end(), name, [](const Tool* tool, std::string_view key) { return tool->name < key; });
    return it != tools.end() && (*it)->name == name ? *it : nullptr;
}

const Json& tool_list()
{
    static const Json LIST = [] {
        Json tools = Json::array();
        for (const Tool* tool : by_name())
            tools.push_back(
                { { "name", tool->name }, { "description", tool->description }, { "inputSchema", tool->input_schema() } });
        return Json { { "tools", std::move(tools) } };
    }();
    return LIST;
}

} // namespace mcp
