// The Kanban board as a record: {version, columns: [{id, title, tasks: [{id, priority, title,
// description}]}]}, with one strict reader (every field required, the first that does not read
// fails the board in a JSON reader's words) and one lenient one (what does not read is skipped
// or takes its default), and the look-ups the agents' tool makes on it.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kanban {

enum class Priority : std::uint8_t { Low, Medium, High };
const fields::Enumeration& enumeration_of(Priority);

struct Task {
    std::string id;
    Priority priority = Priority::Medium;
    std::string title;
    std::string description;
};

struct Column {
    std::string id;
    std::string title;
    std::vector<Task> tasks;
};

struct Board {
    std::uint8_t version = 1;
    std::vector<Column> columns;
};

// Strict.
Result<Board> parse_board(const Json& value);
// Lenient, as the memory mirrors a saved board: the columns of an array "columns" and their
// tasks of an array "tasks" that have a text id; a title that is not a text reads as "Kanban"
// (a column) or "Untitled task", a description as empty. A board that is no object has none.
Board read_board_leniently(const Json& value);

// Declared key order; the file and the tool's "get" answer are written this way.
Json to_json(const Task& task);
Json to_json(const Column& column);
Json to_json(const Board& board);

// The first column whose id is `text` or whose title is `text` in any ASCII case.
std::optional<std::size_t> column_index(const std::vector<Column>& columns, std::string_view text);
// (column, task) of the first task with that id.
std::optional<std::pair<std::size_t, std::size_t>> task_location(const std::vector<Column>& columns, std::string_view task_id);

} // namespace kanban
