// The agents' tool parameters: ten plain records and seven enumerations (the board's priority
// among them), each record described once by its table of fields (core/fields), from which both
// the argument reader and the input schemas work.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "kanban/board.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

enum class TerminalsAction : std::uint8_t { List, Add, Rename, Close, SendInput };
enum class AppsAction : std::uint8_t { List, Add, Update, Remove, Start, Stop, Logs };
enum class KanbanAction : std::uint8_t { Get, GetTask, AddColumn, DeleteColumn, AddTask, UpdateTask, MoveTask, DeleteTask };
enum class GitAction : std::uint8_t {
    Status, Diff, Stage, Unstage, Commit, Branches, CreateBranch, SwitchBranch, DeleteBranch, Pull, Push
};
enum class BrowserAction : std::uint8_t { Status, Navigate, Back, Forward, Reload };
enum class SplitDirection : std::uint8_t { Right, Down };
using kanban::Priority;

// The enumerations' tables, in params.cpp.
const fields::Enumeration& enumeration_of(TerminalsAction);
const fields::Enumeration& enumeration_of(AppsAction);
const fields::Enumeration& enumeration_of(KanbanAction);
const fields::Enumeration& enumeration_of(GitAction);
const fields::Enumeration& enumeration_of(BrowserAction);
const fields::Enumeration& enumeration_of(SplitDirection);

using fields::enumeration;
using fields::wire_name;

// Descriptions several fields share.
inline constexpr std::string_view SPACE = "Workspace ID. Defaults to the currently selected workspace.";
inline constexpr std::string_view ACTIVE_SPACE = "Workspace ID. Defaults to the active workspace.";
inline constexpr std::string_view OPERATION = "Operation to perform.";

struct TerminalsParams {
    TerminalsAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> terminal_id;
    std::optional<std::string> target_terminal_id;
    std::optional<SplitDirection> direction;
    std::optional<std::string> title;
    std::optional<std::string> initial_command;
    std::optional<std::string> input;
    std::optional<bool> submit;
    static constexpr auto table()
    {
        using P = TerminalsParams;
        return std::array {
            fields::field<&P::action>("action", OPERATION),
            fields::field<&P::space_id>("space_id", SPACE),
            fields::field<&P::terminal_id>("terminal_id", "Terminal ID for rename, close, and send_input."),
            fields::field<&P::target_terminal_id>("target_terminal_id",
                "Existing terminal to split when adding. Defaults to the final terminal in the layout."),
            fields::field<&P::direction>("direction", "Add the terminal to the right or below its target."),
            fields::field<&P::title>("title", "Optional title for add or rename."),
            fields::field<&P::initial_command>("initial_command",
                "Command run once in a newly added terminal. Chain steps with `;` (for example `cd brambleyard-ui; npm run "
                "dev`); do not use `&&`, which Windows PowerShell 5.1 rejects."),
            fields::field<&P::input>("input", "Text sent to an existing terminal for send_input."),
            fields::field<&P::submit>("submit", "Append Enter after send_input. Defaults to false."),
        };
    }
    static constexpr std::string_view NAME = "TerminalsParams";
};

struct AppsParams {
    AppsAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> app_id;
    std::optional<std::string> name;
    std::optional<std::string> command;
    std::optional<std::uint64_t> tail_lines;
    std::optional<std::string> query;
    static constexpr auto table()
    {
        using P = AppsParams;
        return std::array {
            fields::field<&P::action>("action", OPERATION),
            fields::field<&P::space_id>("space_id", SPACE),
            fields::field<&P::app_id>("app_id", "Launcher ID. Use list first when it is unknown."),
            fields::field<&P::name>("name", "Launcher display name. It can identify an existing launcher when app_id is omitted."),
            fields::field<&P::command>("command",
                "Shell command saved in the launcher. It runs through PowerShell on Windows and the user's login shell "
                "elsewhere. Chain steps with `;` (for example `cd brambleyard-ui; npm run dev`); do not use `&&`, which "
                "Windows PowerShell 5.1 rejects."),
            fields::field<&P::tail_lines>("tail_lines", "Number of final log lines to return. Defaults to 120 and is capped at 500."),
            fields::field<&P::query>("query", "Optional case-insensitive substring used to filter log lines."),
        };
    }
    static constexpr std::string_view NAME = "AppsParams";
};

struct KanbanParams {
    KanbanAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> column;
    std::optional<std::string> target_column;
    std::optional<std::string> task_id;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<Priority> priority;
    std::optional<bool> force;
    static constexpr auto table()
    {
        using P = KanbanParams;
        return std::array {
            fields::field<&P::action>("action", OPERATION),
            fields::field<&P::space_id>("space_id", SPACE),
            fields::field<&P::column>("column", "Column ID or exact column title."),
            fields::field<&P::target_column>("target_column", "Target column ID or exact title for move_task."),
            fields::field<&P::task_id>("task_id", "Task ID for update, move, or delete."),
            fields::field<&P::title>("title", "Column title for add_column, or task title for add_task/update_task."),
            fields::field<&P::description>("description", "Task description."),
            fields::field<&P::priority>("priority", "Task priority."),
            fields::field<&P::force>("force", "Required to delete a non-empty column."),
        };
    }
    static constexpr std::string_view NAME = "KanbanParams";
};

struct GitParams {
    GitAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> repository;
    std::optional<std::string> path;
    std::optional<bool> staged;
    std::optional<std::string> message;
    std::optional<std::string> branch;
    static constexpr auto table()
    {
        using P = GitParams;
        return std::array {
            fields::field<&P::action>("action"),
            fields::field<&P::space_id>("space_id", ACTIVE_SPACE),
            fields::field<&P::repository>("repository",
                "Repository path relative to the workspace. Defaults to the workspace repository or its first direct child "
                "repository."),
            fields::field<&P::path>("path", "Workspace-relative file path for diff, stage, and unstage."),
            fields::field<&P::staged>("staged", "Return the staged diff instead of the working-tree diff."),
            fields::field<&P::message>("message", "Commit message for commit."),
            fields::field<&P::branch>("branch", "Branch name for create_branch, switch_branch, and delete_branch."),
        };
    }
    static constexpr std::string_view NAME = "GitParams";
};

struct BrowserParams {
    BrowserAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> url;
    static constexpr auto table()
    {
        using P = BrowserParams;
        return std::array {
            fields::field<&P::action>("action"),
            fields::field<&P::space_id>("space_id", ACTIVE_SPACE),
            fields::field<&P::url>("url", "HTTP(S) URL, localhost address, domain, or search text for navigate."),
        };
    }
    static constexpr std::string_view NAME = "BrowserParams";
};

struct MemorySpaceParams {
    std::optional<std::string> space_id;
    static constexpr auto table()
    {
        using P = MemorySpaceParams;
        return std::array {
            fields::field<&P::space_id>("space_id", ACTIVE_SPACE),
        };
    }
    static constexpr std::string_view NAME = "MemorySpaceParams";
};

struct MemoryQueryParams {
    std::optional<std::string> space_id;
    std::string query;
    std::optional<std::uint64_t> limit;
    static constexpr auto table()
    {
        using P = MemoryQueryParams;
        return std::array {
            fields::field<&P::space_id>("space_id", ACTIVE_SPACE),
            fields::field<&P::query>("query", "Natural-language task, symbol name, file, or concept to retrieve."),
            fields::field<&P::limit>("limit", "Maximum results (default 30, maximum 100)."),
        };
    }
    static constexpr std::string_view NAME = "MemoryQueryParams";
};

struct MemoryContextParams {
    std::optional<std::string> space_id;
    std::string task;
    std::optional<std::uint64_t> token_budget;
    static constexpr auto table()
    {
        using P = MemoryContextParams;
        return std::array {
            fields::field<&P::space_id>("space_id", ACTIVE_SPACE),
            fields::field<&P::task>("task", "The concrete development task the agent is about to perform."),
            fields::field<&P::token_budget>("token_budget", "Approximate context budget in tokens (default 4000)."),
        };
    }
    static constexpr std::string_view NAME = "MemoryContextParams";
};

struct MemoryRecordParams {
    std::optional<std::string> space_id;
    std::string title;
    std::string body;
    std::optional<std::string> source_path;
    static constexpr auto table()
    {
        using P = MemoryRecordParams;
        return std::array {
            fields::field<&P::space_id>("space_id", ACTIVE_SPACE),
            fields::field<&P::title>("title", "Short stable title."),
            fields::field<&P::body>("body", "Full structured content, rationale, or next steps."),
            fields::field<&P::source_path>("source_path", "Optional workspace-relative source file."),
        };
    }
    static constexpr std::string_view NAME = "MemoryRecordParams";
};

struct MemorySupersedeParams {
    std::optional<std::string> space_id;
    std::string id;
    std::string replacement_id;
    static constexpr auto table()
    {
        using P = MemorySupersedeParams;
        return std::array {
            fields::field<&P::space_id>("space_id"),
            fields::field<&P::id>("id", "Existing memory note ID to mark stale."),
            fields::field<&P::replacement_id>("replacement_id", "Replacement memory note ID."),
        };
    }
    static constexpr std::string_view NAME = "MemorySupersedeParams";
};

// Reads a call's arguments (a JSON object) into the record, as a JSON reader does: keys matched
// exactly in the order they were written, unknown keys ignored, null for an optional field read
// as absent, missing required fields checked last. The first problem ends the reading.
template <class R>
std::expected<R, std::string> read_params(const Json& arguments)
{
    auto record = fields::read_record<R>(arguments, fields::Order::Written);
    if (!record)
        return std::unexpected(fields::json_reader_reason(record.error().key, record.error().error));
    return std::move(*record);
}

} // namespace mcp
