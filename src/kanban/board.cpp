// The board record and its two readers.
#include "kanban/board.h"

#include "core/text.h"
#include "spaces/spaces.h"

#include <algorithm>
#include <array>

namespace kanban {

namespace {

constexpr std::array<std::string_view, 3> PRIORITIES { "low", "medium", "high" };
constexpr fields::Enumeration PRIORITY { "Priority", PRIORITIES };

using spaces::stored;

Result<Task> parse_task(const Json& value)
{
    TRY(object, stored(fields::record(value), ""));
    TRY(id, stored(fields::text(object, "id"), "id"));
    TRY(priority, stored(fields::one_of(object, "priority", PRIORITIES), "priority"));
    TRY(title, stored(fields::text(object, "title"), "title"));
    TRY(description, stored(fields::text(object, "description"), "description"));
    const auto index = static_cast<std::size_t>(std::find(PRIORITIES.begin(), PRIORITIES.end(), priority) - PRIORITIES.begin());
    return Task { std::move(id), static_cast<Priority>(index), std::move(title), std::move(description) };
}

Result<Column> parse_column(const Json& value)
{
    TRY(object, stored(fields::record(value), ""));
    TRY(id, stored(fields::text(object, "id"), "id"));
    TRY(title, stored(fields::text(object, "title"), "title"));
    TRY(task_items, spaces::array_member(object, "tasks"));
    Column column { std::move(id), std::move(title), {} };
    for (const Json& item : task_items) {
        TRY(task, parse_task(item));
        column.tasks.push_back(std::move(task));
    }
    return column;
}

std::string text_or(const Json& object, const char* key, std::string fallback)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

const Json* array_at(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? &*found : nullptr;
}

} // namespace

const fields::Enumeration& enumeration_of(Priority)
{
    return PRIORITY;
}

Result<Board> parse_board(const Json& value)
{
    TRY(object, stored(fields::record(value), ""));
    TRY(version, stored(fields::unsigned_number(object, "version", 255, "u8"), "version"));
    TRY(column_items, spaces::array_member(object, "columns"));
    Board board { static_cast<std::uint8_t>(version), {} };
    for (const Json& item : column_items) {
        TRY(column, parse_column(item));
        board.columns.push_back(std::move(column));
    }
    return board;
}

Board read_board_leniently(const Json& value)
{
    Board board;
    const Json* columns = array_at(value, "columns");
    if (!columns)
        return board;
    for (const Json& item : *columns) {
        const Json* tasks = array_at(item, "tasks");
        if (!tasks)
            continue;
        Column column { text_or(item, "id", ""), text_or(item, "title", "Kanban"), {} };
        for (const Json& task : *tasks) {
            if (!task.is_object() || !task.contains("id") || !task["id"].is_string())
                continue;
            column.tasks.push_back({ task["id"].get<std::string>(), Priority::Medium, text_or(task, "title", "Untitled task"),
                text_or(task, "description", "") });
        }
        board.columns.push_back(std::move(column));
    }
    return board;
}

Json to_json(const Task& task)
{
    Json object = Json::object();
    object["id"] = task.id;
    object["priority"] = fields::wire_name(task.priority);
    object["title"] = task.title;
    object["description"] = task.description;
    return object;
}

Json to_json(const Column& column)
{
    Json object = Json::object();
    object["id"] = column.id;
    object["title"] = column.title;
    object["tasks"] = spaces::to_json(column.tasks);
    return object;
}

Json to_json(const Board& board)
{
    Json object = Json::object();
    object["version"] = board.version;
    object["columns"] = spaces::to_json(board.columns);
    return object;
}

std::optional<std::size_t> column_index(const std::vector<Column>& columns, std::string_view text)
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].id == text || text::equals_ignoring_case(columns[i].title, text))
            return i;
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> task_location(const std::vector<Column>& columns, std::string_view task_id)
{
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t t = 0; t < columns[c].tasks.size(); ++t)
            if (columns[c].tasks[t].id == task_id)
                return std::pair(c, t);
    return std::nullopt;
}

} // namespace kanban
