// The tool table, one row per tool in registration order, and the listing agents receive.
#include "mcp/router.h"

#include "mcp/schema.h"
#include "mcp/tools.h"
#include "mcp/tools/memory.h"
#include "mcp/tools/workspace.h"
#include "memory/registry.h"
#include "workbench/workbench.h"

#include <algorithm>
#include <array>
#include <future>
#include <optional>
#include <type_traits>
#include <vector>

namespace mcp {

namespace {

using spaces::Length;
using enum spaces::Target;

constexpr std::string_view STOPPING = "the tool ended without an answer: the application is stopping";

// The rows on what the page's quick commands change (a space's stored state, its terminals and
// launchers) run in a turn among those commands.
constexpr bool in_turn(spaces::Target target)
{
    return target == Space || target == Terminal || target == Launcher;
}

// A memory tool's body on its space, whose memory is opened here (its first use makes the
// database), the folder taken from the spaces list as the call read it.
template <class P, auto Body>
ToolAnswer on_memory_space(const ToolCall& call, const P& params)
{
    TRY(manager, memory::manager_for_space(call.bench(), call.space, call.state()));
    const memory_tools::MemorySpace space { call.space, manager, manager.use };
    return Body(call, params, space);
}

// The body, given the target its record names when it takes one (a terminal, a launcher, a
// repository), which the row resolves once before the body runs.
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

// Reads the record and resolves its target, then runs the body where the target says; arguments
// that do not fit and a target that cannot be resolved are the agent's to fix, so they come back
// as a tool result. A turn is taken before the space is read, so the reads are in order with the
// page's writes.
template <class P, auto Body, spaces::Target TARGET, Length LENGTH>
ToolAnswer route(BrambleyardMcp& handler, const Json& arguments)
{
    auto params = read_params<P>(arguments);
    if (!params)
        return tool_error("failed to deserialize parameters: " + params.error());
    TRY(data_dir, handler.bench.data_dir);
    ToolCall call { handler, std::move(data_dir), {} };
    if constexpr (in_turn(TARGET)) {
        TRY_VOID(call.take_turn());
    }
    TRY(space, spaces::resolve_space(call.state(), params->space_id));
    call.space = std::move(space);
    if constexpr (TARGET == MemorySpace && LENGTH == Length::Long) {
        return on_memory_space<P, Body>(call, *params);
    } else if constexpr (TARGET == MemorySpace) {
        return call.in_lane(lanes::space_lane(call.space),
            [params = std::move(*params)](const ToolCall& call) { return on_memory_space<P, Body>(call, params); });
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

// A tool whose arguments are the record P: its schema and its reader both come from P; it acts
// on TARGET, which says where it runs. A long one (a whole indexing pass) runs at once, outside
// its lane, as the page's own pass does.
template <class P, auto Body, spaces::Target TARGET, Length LENGTH = Length::Short>
constexpr Tool tool(std::string_view name, std::string_view description)
{
    return { name, description, schema<P>, route<P, Body, TARGET, LENGTH> };
}

constexpr std::array TOOLS = std::to_array<Tool>({
    { "workspaces_list",
        "List brambleyard workspaces, their IDs and working directories. The currently selected workspace is marked "
        "active.",
        empty_schema, route_workspaces_list },
    tool<MemorySpaceParams, tools::workspace_health, Space>("workspace_health",
        "Return a read-only health summary for one workspace: Git repositories and changes, running apps and recent "
        "error logs, terminal count, Kanban workload, BRYMemory status, and latest agent handoff."),
    tool<GitParams, tools::git_manage, Repository>("git_manage",
        "Inspect and manage Git through the same backend as the brambleyard Git panel. Commit, delete_branch, pull, "
        "and push require approval in the brambleyard UI."),
    tool<BrowserParams, tools::browser_manage, Space>("browser_manage",
        "Control the workspace browser with safe navigation operations only: status, navigate, back, forward, and "
        "reload. Arbitrary JavaScript execution is not exposed."),
    tool<MemorySpaceParams, tools::memory_status, MemorySpace>("memory_status", "Return BRYMemory index status for a workspace."),
    tool<MemoryQueryParams, tools::memory_search, MemorySpace>("memory_search",
        "Search shared BRYMemory for relevant files, symbols, decisions, handoffs, and Kanban tasks. Prefer "
        "memory_context_for_task before broad filesystem search."),
    tool<MemoryQueryParams, tools::memory_get_symbol, MemorySpace>("memory_get_symbol",
        "Look up a code symbol by name and return its definition location, signature context, and freshness."),
    tool<MemorySpaceParams, tools::memory_recent_changes, MemorySpace>("memory_recent_changes",
        "Return recent Git commits and uncommitted paths for the workspace, alongside the current indexed commit."),
    tool<MemoryContextParams, tools::memory_context_for_task, MemorySpace>("memory_context_for_task",
        "Build a compact, token-budgeted codebase context packet for a development task. Call this before scanning "
        "many files; verify freshness and fall back to files when evidence is insufficient."),
    tool<MemoryQueryParams, tools::memory_graph, MemorySpace>("memory_graph",
        "Get a focused knowledge-graph neighborhood for a symbol, file, decision, or concept."),
    tool<MemorySpaceParams, tools::memory_refresh, MemorySpace, Length::Long>("memory_refresh",
        "Refresh the workspace BRYMemory index incrementally after code changes."),
    tool<MemoryRecordParams, tools::memory_record_decision, MemorySpace>("memory_record_decision",
        "Record an architectural or implementation decision in shared memory, including its rationale."),
    tool<MemoryRecordParams, tools::memory_record_handoff, MemorySpace>("memory_record_handoff",
        "Record an agent handoff with completed work, remaining work, risks, and suggested next action."),
    tool<MemoryRecordParams, tools::memory_record_note, MemorySpace>("memory_record_note",
        "Record a durable codebase note that should be shared with future agents."),
    tool<MemorySupersedeParams, tools::memory_mark_superseded, MemorySpace>("memory_mark_superseded",
        "Mark an outdated memory note as superseded by a replacement note."),
    tool<AppsParams, tools::apps_manage, Launcher>("apps_manage",
        "Manage launchers in a workspace Apps tab, start or stop them, and inspect their captured stdout/stderr "
        "logs. Use list before mutating when IDs are unknown. Launcher commands run through PowerShell on Windows, "
        "so chain steps with `;` rather than `&&`."),
    tool<KanbanParams, tools::kanban_manage, Space>("kanban_manage",
        "Read and modify the workspace Kanban board: columns and tasks can be created, updated, moved, and deleted. "
        "Use get before mutating when IDs are unknown. When the user references a task as @task:<id>, call action "
        "get_task with that id to load its full details (title, description, priority, and which column it sits "
        "in)."),
    tool<TerminalsParams, tools::terminals_manage, Terminal>("terminals_manage",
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

const spaces::SharedState& ToolCall::state() const
{
    if (!shared)
        shared = std::make_shared<spaces::SharedState>(data_dir);
    return *shared;
}

Result<void> ToolCall::take_turn() const
{
    const auto& take = handler.bench.take_turn;
    if (!take)
        return {};
    turn = take();
    if (!turn)
        return fail(std::string(STOPPING));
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
    gated.gate = std::make_shared<Gate>(Gate { std::move(title), std::move(detail), std::move(notes), std::nullopt,
        data_dir, space, static_cast<bool>(turn), nullptr, std::move(then) });
    return gated;
}

ToolAnswer ToolCall::in_lane(lanes::Lane lane, std::function<ToolAnswer(const ToolCall&)> then) const
{
    ToolAnswer gated = ToolResult {};
    gated.gate = std::make_shared<Gate>(
        Gate { {}, {}, {}, std::move(lane), data_dir, space, false, shared, std::move(then) });
    return gated;
}

namespace {

// The part of a call after a gate, with the call as the gate left it: its turn taken again when
// it held one before an approval, and let go of before whatever comes next.
ToolAnswer go_on(BrambleyardMcp& handler, const Gate& gate)
{
    ToolCall call { handler, gate.data_dir, gate.space };
    call.shared = gate.shared;
    if (gate.ordered) {
        TRY_VOID(call.take_turn());
    }
    return gate.then(call);
}

// Runs `work` in the lane and waits for it, on the calling thread; at once without a run time.
// False when the run time dropped it unrun.
bool run_in_lane_here(workbench::Workbench& bench, lanes::Lane lane, const std::function<void()>& work)
{
    if (!bench.run_in_lane) {
        work();
        return true;
    }
    // The promise is kept when the work is dropped unrun: its future then reads as broken.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    bench.run_in_lane(std::move(lane), [&work, ran] {
        work();
        ran->set_value();
    });
    try {
        done.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

// The rest of a gated call on the calling thread, which waits for each answer and each lane.
ToolAnswer settle_here(BrambleyardMcp& handler, ToolAnswer answer)
{
    while (answer.gate) {
        const auto gate = std::move(answer.gate);
        if (gate->lane) {
            std::optional<ToolAnswer> next;
            if (!run_in_lane_here(handler.bench, *gate->lane, [&] { next = go_on(handler, *gate); }))
                return tool_error(std::string(STOPPING));
            answer = std::move(*next);
            continue;
        }
        TRY_VOID(require_approval(handler.approvals, handler.emit, gate->title, gate->detail, handler.approval_timeout,
            handler.call.get(), gate->notes));
        answer = go_on(handler, *gate);
    }
    return answer;
}

bool cancelled(const BrambleyardMcp& handler)
{
    return handler.call && handler.call->gone;
}

// Tells the call's answer once; when the run time drops the call's work unrun as it stops, the
// last copy tells that.
class AnswerOnce {
public:
    explicit AnswerOnce(Answered answered)
        : m_answered(std::move(answered))
    {
    }
    ~AnswerOnce()
    {
        if (m_answered)
            m_answered(tool_error(std::string(STOPPING)));
    }
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    void operator()(std::optional<ToolAnswer> answer)
    {
        if (auto answered = std::exchange(m_answered, nullptr))
            answered(std::move(answer));
    }

private:
    Answered m_answered;
};

// The rest of a gated call without a waiting thread: the verdict, or the lane, goes on with it.
// `place` is the call's share of its agent's threads, held while the call runs or waits in a lane
// and let go of when it ends or waits for the user; it travels with the work, never on the
// handler, which the approval's timer keeps long after the call.
void settle(const std::shared_ptr<BrambleyardMcp>& handler, ToolAnswer answer, const Answered& answered,
    std::shared_ptr<void> place)
{
    if (!answer.gate)
        return answered(std::move(answer));
    if (cancelled(*handler))
        return answered(std::nullopt);
    auto gate = std::move(answer.gate);
    if (gate->lane) {
        auto once = std::make_shared<AnswerOnce>(answered);
        auto in_lane = [handler, gate, once, place = std::move(place)] {
            if (cancelled(*handler))
                return (*once)(std::nullopt);
            settle(
                handler, go_on(*handler, *gate), [once](std::optional<ToolAnswer> answer) { (*once)(std::move(answer)); },
                place);
        };
        if (!handler->bench.run_in_lane)
            return in_lane();
        return handler->bench.run_in_lane(*gate->lane, std::move(in_lane));
    }
    // Nothing of the agent's share is held while the user decides.
    place = nullptr;
    auto decided = [handler, gate, answered](Verdict verdict) {
        if (verdict == Verdict::Withdrawn)
            return answered(std::nullopt);
        if (const auto refused = refusal_text(verdict))
            return answered(tool_error(*refused));
        handler->resume([handler, gate, answered](std::shared_ptr<void> place) {
            if (cancelled(*handler))
                return answered(std::nullopt);
            settle(handler, go_on(*handler, *gate), answered, std::move(place));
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
    // Taken off the handler on the thread that put it there, before anything else sees it.
    auto place = std::exchange(handler->place, nullptr);
    auto answer = body(*handler);
    if (!handler->resume || !handler->after)
        return answered(settle_here(*handler, std::move(answer)));
    settle(handler, std::move(answer), answered, std::move(place));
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
