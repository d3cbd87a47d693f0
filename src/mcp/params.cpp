// The tool parameters' field tables and the reader of one value, with a JSON reader's messages.
#include "mcp/params.h"

#include "core/fields.h"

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

constexpr Enumeration TERMINALS_ACTION { "TerminalsAction", TERMINALS_ACTIONS };
constexpr Enumeration APPS_ACTION { "AppsAction", APPS_ACTIONS };
constexpr Enumeration KANBAN_ACTION { "KanbanAction", KANBAN_ACTIONS };
constexpr Enumeration GIT_ACTION { "GitAction", GIT_ACTIONS };
constexpr Enumeration BROWSER_ACTION { "BrowserAction", BROWSER_ACTIONS };
constexpr Enumeration SPLIT_DIRECTION { "SplitDirection", SPLIT_DIRECTIONS };
constexpr Enumeration PRIORITY { "Priority", PRIORITIES };

constexpr std::string_view SPACE = "Workspace ID. Defaults to the currently selected workspace.";
constexpr std::string_view ACTIVE_SPACE = "Workspace ID. Defaults to the active workspace.";
constexpr std::string_view OPERATION = "Operation to perform.";

// "`a` or `b`" for two values, "one of `a`, `b`, `c`" for more.
std::string expected_values(const Enumeration& choices)
{
    if (choices.values.size() == 2)
        return "`" + std::string(choices.values[0]) + "` or `" + std::string(choices.values[1]) + "`";
    std::string list = "one of ";
    for (std::size_t i = 0; i < choices.values.size(); ++i)
        list += (i ? ", `" : "`") + std::string(choices.values[i]) + "`";
    return list;
}

std::string invalid_type(const Json& value, std::string_view expected)
{
    return "invalid type: " + fields::describe(value) + ", expected " + std::string(expected);
}

} // namespace

template <>
const Enumeration& enumeration<TerminalsAction>() { return TERMINALS_ACTION; }
template <>
const Enumeration& enumeration<AppsAction>() { return APPS_ACTION; }
template <>
const Enumeration& enumeration<KanbanAction>() { return KANBAN_ACTION; }
template <>
const Enumeration& enumeration<GitAction>() { return GIT_ACTION; }
template <>
const Enumeration& enumeration<BrowserAction>() { return BROWSER_ACTION; }
template <>
const Enumeration& enumeration<SplitDirection>() { return SPLIT_DIRECTION; }
template <>
const Enumeration& enumeration<Priority>() { return PRIORITY; }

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

const std::span<const Field<TerminalsParams>> TerminalsParams::FIELDS = TERMINALS_FIELDS;
const std::span<const Field<AppsParams>> AppsParams::FIELDS = APPS_FIELDS;
const std::span<const Field<KanbanParams>> KanbanParams::FIELDS = KANBAN_FIELDS;
const std::span<const Field<GitParams>> GitParams::FIELDS = GIT_FIELDS;
const std::span<const Field<BrowserParams>> BrowserParams::FIELDS = BROWSER_FIELDS;
const std::span<const Field<MemorySpaceParams>> MemorySpaceParams::FIELDS = MEMORY_SPACE_FIELDS;
const std::span<const Field<MemoryQueryParams>> MemoryQueryParams::FIELDS = MEMORY_QUERY_FIELDS;
const std::span<const Field<MemoryContextParams>> MemoryContextParams::FIELDS = MEMORY_CONTEXT_FIELDS;
const std::span<const Field<MemoryRecordParams>> MemoryRecordParams::FIELDS = MEMORY_RECORD_FIELDS;
const std::span<const Field<MemorySupersedeParams>> MemorySupersedeParams::FIELDS = MEMORY_SUPERSEDE_FIELDS;

std::string missing_field(std::string_view key)
{
    return "missing field `" + std::string(key) + "`";
}

std::expected<FieldValue, std::string> read_value(const FieldShape& field, const Json& value)
{
    FieldValue read;
    switch (field.kind) {
    case FieldKind::Text:
        if (!value.is_string())
            return std::unexpected(invalid_type(value, "a string"));
        read.text = value.get<std::string>();
        return read;
    case FieldKind::Flag:
        if (!value.is_boolean())
            return std::unexpected(invalid_type(value, "a boolean"));
        read.flag = value.get<bool>();
        return read;
    case FieldKind::Unsigned:
        if (value.is_number_unsigned()) {
            read.number = value.get<std::uint64_t>();
            return read;
        }
        if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (number < 0)
                return std::unexpected("invalid value: " + fields::describe(value) + ", expected u64");
            read.number = static_cast<std::uint64_t>(number);
            return read;
        }
        // Fractions, numbers beyond 64 bits (read as floating point) and other JSON types.
        return std::unexpected(invalid_type(value, "u64"));
    case FieldKind::Choice: {
        if (!value.is_string())
            return std::unexpected(invalid_type(value, "enum " + std::string(field.choices->name)));
        const auto& text = value.get_ref<const std::string&>();
        const auto& values = field.choices->values;
        const auto it = std::find(values.begin(), values.end(), text);
        if (it == values.end())
            return std::unexpected("unknown variant `" + text + "`, expected " + expected_values(*field.choices));
        read.choice = static_cast<std::size_t>(it - values.begin());
        return read;
    }
    }
    return std::unexpected(std::string("unknown field kind"));
}

} // namespace mcp
