// The tool parameters' field tables and enumerations.
#include "mcp/params.h"

#include <array>

namespace mcp {

namespace {

constexpr std::array<std::string_view, 5> TERMINALS_ACTIONS { "list", "add", "rename", "close", "send_input" };
constexpr std::array<std::string_view, 7> APPS_ACTIONS { "list", "add", "update", "remove", "start", "stop", "logs" };
constexpr std::array<std::string_view, 8> KANBAN_ACTIONS { "get", "get_task", "add_column", "delete_column",
    "add_task", "update_task", "move_task", "delete_task" };
constexpr std::array<std::string_view, 11> GIT_ACTIONS { "status", "diff", "stage", "unstage", "commit", "branches",
    "create_branch", "switch_branch", "delete_branch", "pull", "push" };
constexpr std::array<std::string_view, 5> BROWSER_ACTIONS { "status", "navigate", "back", "forward", "reload" };
constexpr std::array<std::string_view, 2> SPLIT_DIRECTIONS { "right", "down" };
constexpr std::array<std::string_view, 3> PRIORITIES { "low", "medium", "high" };

constexpr fields::Enumeration TERMINALS_ACTION { "TerminalsAction", TERMINALS_ACTIONS };
constexpr fields::Enumeration APPS_ACTION { "AppsAction", APPS_ACTIONS };
constexpr fields::Enumeration KANBAN_ACTION { "KanbanAction", KANBAN_ACTIONS };
constexpr fields::Enumeration GIT_ACTION { "GitAction", GIT_ACTIONS };
constexpr fields::Enumeration BROWSER_ACTION { "BrowserAction", BROWSER_ACTIONS };
constexpr fields::Enumeration SPLIT_DIRECTION { "SplitDirection", SPLIT_DIRECTIONS };
constexpr fields::Enumeration PRIORITY { "Priority", PRIORITIES };

constexpr std::string_view SPACE = "Workspace ID. Defaults to the currently selected workspace.";
constexpr std::string_view ACTIVE_SPACE = "Workspace ID. Defaults to the active workspace.";
constexpr std::string_view OPERATION = "Operation to perform.";

} // namespace

const fields::Enumeration& enumeration_of(TerminalsAction) { return TERMINALS_ACTION; }
const fields::Enumeration& enumeration_of(AppsAction) { return APPS_ACTION; }
const fields::Enumeration& enumeration_of(KanbanAction) { return KANBAN_ACTION; }
const fields::Enumeration& enumeration_of(GitAction) { return GIT_ACTION; }
const fields::Enumeration& enumeration_of(BrowserAction) { return BROWSER_ACTION; }
const fields::Enumeration& enumeration_of(SplitDirection) { return SPLIT_DIRECTION; }
const fields::Enumeration& enumeration_of(Priority) { return PRIORITY; }

using fields::field;

namespace {

const std::array TERMINALS_FIELDS {
    field<&TerminalsParams::action>("action", OPERATION),
    field<&TerminalsParams::space_id>("space_id", SPACE),
    field<&TerminalsParams::terminal_id>("terminal_id", "Terminal ID for rename, close, and send_input."),
    field<&TerminalsParams::target_terminal_id>("target_terminal_id",
        "Existing terminal to split when adding. Defaults to the final terminal in the layout."),
    field<&TerminalsParams::direction>("direction", "Add the terminal to the right or below its target."),
    field<&TerminalsParams::title>("title", "Optional title for add or rename."),
    field<&TerminalsParams::initial_command>("initial_command",
        "Command run once in a newly added terminal. Chain steps with `;` (for example `cd brambleyard-ui; npm run "
        "dev`); do not use `&&`, which Windows PowerShell 5.1 rejects."),
    field<&TerminalsParams::input>("input", "Text sent to an existing terminal for send_input."),
    field<&TerminalsParams::submit>("submit", "Append Enter after send_input. Defaults to false."),
};

const std::array APPS_FIELDS {
    field<&AppsParams::action>("action", OPERATION),
    field<&AppsParams::space_id>("space_id", SPACE),
    field<&AppsParams::app_id>("app_id", "Launcher ID. Use list first when it is unknown."),
    field<&AppsParams::name>("name", "Launcher display name. It can identify an existing launcher when app_id is omitted."),
    field<&AppsParams::command>("command",
        "Shell command saved in the launcher. It runs through PowerShell on Windows and the user's login shell "
        "elsewhere. Chain steps with `;` (for example `cd brambleyard-ui; npm run dev`); do not use `&&`, which "
        "Windows PowerShell 5.1 rejects."),
    field<&AppsParams::tail_lines>("tail_lines", "Number of final log lines to return. Defaults to 120 and is capped at 500."),
    field<&AppsParams::query>("query", "Optional case-insensitive substring used to filter log lines."),
};

const std::array KANBAN_FIELDS {
    field<&KanbanParams::action>("action", OPERATION),
    field<&KanbanParams::space_id>("space_id", SPACE),
    field<&KanbanParams::column>("column", "Column ID or exact column title."),
    field<&KanbanParams::target_column>("target_column", "Target column ID or exact title for move_task."),
    field<&KanbanParams::task_id>("task_id", "Task ID for update, move, or delete."),
    field<&KanbanParams::title>("title", "Column title for add_column, or task title for add_task/update_task."),
    field<&KanbanParams::description>("description", "Task description."),
    field<&KanbanParams::priority>("priority", "Task priority."),
    field<&KanbanParams::force>("force", "Required to delete a non-empty column."),
};

const std::array GIT_FIELDS {
    field<&GitParams::action>("action"),
    field<&GitParams::space_id>("space_id", ACTIVE_SPACE),
    field<&GitParams::repository>("repository",
        "Repository path relative to the workspace. Defaults to the workspace repository or its first direct child "
        "repository."),
    field<&GitParams::path>("path", "Workspace-relative file path for diff, stage, and unstage."),
    field<&GitParams::staged>("staged", "Return the staged diff instead of the working-tree diff."),
    field<&GitParams::message>("message", "Commit message for commit."),
    field<&GitParams::branch>("branch", "Branch name for create_branch, switch_branch, and delete_branch."),
};

const std::array BROWSER_FIELDS {
    field<&BrowserParams::action>("action"),
    field<&BrowserParams::space_id>("space_id", ACTIVE_SPACE),
    field<&BrowserParams::url>("url", "HTTP(S) URL, localhost address, domain, or search text for navigate."),
};

const std::array MEMORY_SPACE_FIELDS {
    field<&MemorySpaceParams::space_id>("space_id", ACTIVE_SPACE),
};

const std::array MEMORY_QUERY_FIELDS {
    field<&MemoryQueryParams::space_id>("space_id", ACTIVE_SPACE),
    field<&MemoryQueryParams::query>("query", "Natural-language task, symbol name, file, or concept to retrieve."),
    field<&MemoryQueryParams::limit>("limit", "Maximum results (default 30, maximum 100)."),
};

const std::array MEMORY_CONTEXT_FIELDS {
    field<&MemoryContextParams::space_id>("space_id", ACTIVE_SPACE),
    field<&MemoryContextParams::task>("task", "The concrete development task the agent is about to perform."),
    field<&MemoryContextParams::token_budget>("token_budget", "Approximate context budget in tokens (default 4000)."),
};

const std::array MEMORY_RECORD_FIELDS {
    field<&MemoryRecordParams::space_id>("space_id", ACTIVE_SPACE),
    field<&MemoryRecordParams::title>("title", "Short stable title."),
    field<&MemoryRecordParams::body>("body", "Full structured content, rationale, or next steps."),
    field<&MemoryRecordParams::source_path>("source_path", "Optional workspace-relative source file."),
};

const std::array MEMORY_SUPERSEDE_FIELDS {
    field<&MemorySupersedeParams::space_id>("space_id"),
    field<&MemorySupersedeParams::id>("id", "Existing memory note ID to mark stale."),
    field<&MemorySupersedeParams::replacement_id>("replacement_id", "Replacement memory note ID."),
};

} // namespace

const std::span<const fields::Row<TerminalsParams>> TerminalsParams::FIELDS = TERMINALS_FIELDS;
const std::span<const fields::Row<AppsParams>> AppsParams::FIELDS = APPS_FIELDS;
const std::span<const fields::Row<KanbanParams>> KanbanParams::FIELDS = KANBAN_FIELDS;
const std::span<const fields::Row<GitParams>> GitParams::FIELDS = GIT_FIELDS;
const std::span<const fields::Row<BrowserParams>> BrowserParams::FIELDS = BROWSER_FIELDS;
const std::span<const fields::Row<MemorySpaceParams>> MemorySpaceParams::FIELDS = MEMORY_SPACE_FIELDS;
const std::span<const fields::Row<MemoryQueryParams>> MemoryQueryParams::FIELDS = MEMORY_QUERY_FIELDS;
const std::span<const fields::Row<MemoryContextParams>> MemoryContextParams::FIELDS = MEMORY_CONTEXT_FIELDS;
const std::span<const fields::Row<MemoryRecordParams>> MemoryRecordParams::FIELDS = MEMORY_RECORD_FIELDS;
const std::span<const fields::Row<MemorySupersedeParams>> MemorySupersedeParams::FIELDS = MEMORY_SUPERSEDE_FIELDS;

std::string missing_field(std::string_view key)
{
    return "missing field `" + std::string(key) + "`";
}

std::string params_error(const fields::RecordError& error)
{
    return error.error.problem == fields::Problem::Missing ? missing_field(error.key) : error.error.reason;
}

} // namespace mcp
