// The Kanban board as the agents' tool reads it: typed records, every field required.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "mcp/params.h"
#include "mcp/router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mcp::tools {

struct KanbanTask {
    std::string id;
    Priority priority = Priority::Medium;
    std::string title;
    std::string description;
};

struct KanbanColumn {
    std::string id;
    std::string title;
    std::vector<KanbanTask> tasks;
};

struct KanbanBoard {
    std::uint8_t version = 1;
    std::vector<KanbanColumn> columns;
};

Result<KanbanBoard> parse_board(const Json& value);
// Declared key order; the file and the "get" answer are written this way.
Json to_json(const KanbanTask& task);
Json to_json(const KanbanColumn& column);
Json to_json(const KanbanBoard& board);

// The call's space's board, created empty when it has none.
Result<KanbanBoard> load_board(const ToolCall& call);

// The first column whose id is `text` or whose title is `text` in any ASCII case.
std::optional<std::size_t> column_index(const std::vector<KanbanColumn>& columns, std::string_view text);
// (column, task) of the first task with that id.
std::optional<std::pair<std::size_t, std::size_t>> task_location(
    const std::vector<KanbanColumn>& columns, std::string_view task_id);

} // namespace mcp::tools
