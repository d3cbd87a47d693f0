// kanban_manage: a space's board read into typed records, changed and written back whole.
// Every read-change-write is one step in the call's turn among the page's quick commands; a
// deletion waits for the user without it and then changes the board as it is by then.
#include "core/fields.h"
#include "core/text.h"
#include "kanban/kanban.h"
#include "mcp/tools.h"
#include "mcp/tools/kanban_board.h"
#include "mcp/tools/workspace.h"
#include "workbench/workbench.h"

#include <functional>

namespace mcp::tools {

namespace {

constexpr std::string_view TASK_NOT_FOUND = "Kanban task not found.";
constexpr std::string_view COLUMN_NOT_FOUND = "Kanban column not found.";

Result<Board> parse_text(std::string_view text)
{
    TRY(value, json::parse(text));
    return kanban::parse_board(value);
}

// Writes the board (which also mirrors it into the memory), then announces it.
Result<void> save_board(const ToolCall& call, const Board& board)
{
    const Json value = to_json(board);
    TRY_VOID(kanban::save_kanban_board(call.data_dir, call.space, value.dump(2), call.bench().kanban_mirror));
    return emit_change(call, { "kanban", call.space, value, {}, {}, {} });
}

// The changes that need no approval: the board is read first, then the parameters.
ToolAnswer change(const ToolCall& call, const KanbanParams& params)
{
    TRY(board, load_board(call));
    auto& columns = board.columns;
    Json answer = Json::object();
    switch (params.action) {
    case KanbanAction::AddColumn: {
        TRY(title, required(params.title, "title"));
        columns.push_back({ unique_id("column"), title, {} });
        answer["created"] = to_json(columns.back());
        break;
    }
    case KanbanAction::AddTask: {
        TRY(column, required(params.column, "column"));
        TRY(title, required(params.title, "title"));
        const auto at = column_index(columns, column);
        if (!at)
            return tool_error(std::string(COLUMN_NOT_FOUND));
        auto& tasks = columns[*at].tasks;
        tasks.push_back({ unique_id("task"), params.priority.value_or(Priority::Medium), title, text::trimmed(params.description) });
        answer["created"] = to_json(tasks.back());
        break;
    }
    case KanbanAction::UpdateTask: {
        TRY(task_id, required(params.task_id, "task_id"));
        const auto at = task_location(columns, task_id);
        if (!at)
            return tool_error(std::string(TASK_NOT_FOUND));
        Task& task = columns[at->first].tasks[at->second];
        if (const auto title = text::trimmed(params.title); !title.empty())
            task.title = title;
        if (params.description)
            task.description = text::trimmed(params.description);
        if (params.priority)
            task.priority = *params.priority;
        answer["updated"] = to_json(task);
        break;
    }
    default: { // move_task
        TRY(task_id, required(params.task_id, "task_id"));
        TRY(target, required(params.target_column, "target_column"));
        const auto at = task_location(columns, task_id);
        if (!at)
            return tool_error(std::string(TASK_NOT_FOUND));
        const auto to = column_index(columns, target);
        if (!to)
            return tool_error("Target Kanban column not found.");
        if (*to == at->first)
            return success_json({ { "board", to_json(board) }, { "moved", false }, { "reason", "Task is already in that column" } });
        auto& from = columns[at->first].tasks;
        Task task = std::move(from[at->second]);
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(at->second));
        columns[*to].tasks.push_back(std::move(task));
        answer["moved"] = to_json(columns[*to].tasks.back());
        break;
    }
    }
    TRY_VOID(save_board(call, board));
    answer["board"] = to_json(board);
    return success_json(answer);
}

std::optional<std::size_t> column_with_id(const std::vector<Column>& columns, std::string_view id)
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].id == id)
            return i;
    return std::nullopt;
}

constexpr std::string_view NOT_EMPTY = "Column is not empty. Pass force=true to delete its tasks too.";

// How a deletion ends early: a tool error or a protocol error.
using Stop = std::unexpected<ToolAnswer>;

Stop stop(std::string_view message)
{
    return Stop(tool_error(std::string(message)));
}

std::expected<std::string, ToolAnswer> require(const std::optional<std::string>& value, std::string_view key)
{
    auto text = required(value, key);
    if (!text)
        return Stop(std::unexpected(std::move(text.error())));
    return std::move(*text);
}

// A deletion is checked on the board read in the turn (giving the approval's detail), asked for
// without it, and then made on the board as it stands after the answer (giving the removed
// record).
ToolAnswer delete_after_approval(const ToolCall& call, std::string title,
    const std::function<std::expected<std::string, ToolAnswer>(const Board&)>& check,
    std::function<std::expected<Json, ToolAnswer>(Board&)> remove)
{
    TRY(board, load_board(call));
    auto checked = check(board);
    if (!checked)
        return std::move(checked.error());
    return call.ask(std::move(title), std::move(*checked), [remove = std::move(remove)](const ToolCall& call) -> ToolAnswer {
        TRY(board, load_board(call));
        auto removed = remove(board);
        if (!removed)
            return std::move(removed.error());
        TRY_VOID(save_board(call, board));
        return success_json({ { "board", to_json(board) }, { "removed", std::move(*removed) } });
    });
}

ToolAnswer delete_column(const ToolCall& call, const KanbanParams& params)
{
    // What the check found, for the removal after the answer.
    auto column_id = std::make_shared<std::string>();
    auto column_text = std::make_shared<std::string>();
    const bool forced = params.force == true;
    return delete_after_approval(call, "Delete Kanban column",
        [&](const Board& board) -> std::expected<std::string, ToolAnswer> {
            auto column = require(params.column, "column");
            if (!column)
                return column;
            const auto at = column_index(board.columns, *column);
            if (!at)
                return stop(COLUMN_NOT_FOUND);
            const Column& found = board.columns[*at];
            if (!found.tasks.empty() && !forced)
                return stop(NOT_EMPTY);
            *column_id = found.id;
            *column_text = *column;
            return "Delete '" + found.title + "' and " + std::to_string(found.tasks.size()) + " task(s)";
        },
        [column_id, column_text, forced](Board& board) -> std::expected<Json, ToolAnswer> {
            auto at = column_with_id(board.columns, *column_id);
            if (!at)
                at = column_index(board.columns, *column_text);
            if (!at)
                return stop(COLUMN_NOT_FOUND);
            // Tasks added while the user decided are deleted only with force.
            if (!board.columns[*at].tasks.empty() && !forced)
                return stop(NOT_EMPTY);
            Json removed = to_json(board.columns[*at]);
            board.columns.erase(board.columns.begin() + static_cast<std::ptrdiff_t>(*at));
            return removed;
        });
}

ToolAnswer delete_task(const ToolCall& call, const KanbanParams& params)
{
    auto task_id = std::make_shared<std::string>();
    return delete_after_approval(call, "Delete Kanban task",
        [&](const Board& board) -> std::expected<std::string, ToolAnswer> {
            auto id = require(params.task_id, "task_id");
            if (!id)
                return id;
            const auto at = task_location(board.columns, *id);
            if (!at)
                return stop(TASK_NOT_FOUND);
            *task_id = *id;
            return "Delete task '" + board.columns[at->first].tasks[at->second].title + "'";
        },
        [task_id](Board& board) -> std::expected<Json, ToolAnswer> {
            const auto at = task_location(board.columns, *task_id);
            if (!at)
                return stop(TASK_NOT_FOUND);
            auto& tasks = board.columns[at->first].tasks;
            Json removed = to_json(tasks[at->second]);
            tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(at->second));
            return removed;
        });
}

ToolAnswer read(const ToolCall& call, const KanbanParams& params)
{
    TRY(board, load_board(call));
    if (params.action == KanbanAction::Get)
        return success_json(to_json(board), KeyOrder::AsWritten);
    TRY(task_id, required(params.task_id, "task_id"));
    const auto at = task_location(board.columns, task_id);
    if (!at)
        return tool_error(std::string(TASK_NOT_FOUND));
    const Column& column = board.columns[at->first];
    return success_json(
        { { "columnId", column.id }, { "columnTitle", column.title }, { "task", to_json(column.tasks[at->second]) } });
}

} // namespace

ToolAnswer kanban_manage(ToolCall& call, const KanbanParams& params)
{
    switch (params.action) {
    case KanbanAction::Get:
    case KanbanAction::GetTask:
        return read(call, params);
    case KanbanAction::DeleteColumn:
        return delete_column(call, params);
    case KanbanAction::DeleteTask:
        return delete_task(call, params);
    default:
        return change(call, params);
    }
}

Result<Board> load_board(const ToolCall& call)
{
    TRY(text, kanban::load_kanban_board(call.data_dir, call.space));
    return parse_text(text);
}

} // namespace mcp::tools
