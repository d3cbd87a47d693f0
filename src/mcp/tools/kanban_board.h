// The Kanban board as the agents' tools read it: the board record (kanban/board.h), strictly.
#pragma once

#include "core/result.h"
#include "kanban/board.h"
#include "mcp/router.h"

namespace mcp::tools {

using kanban::Board;
using kanban::Column;
using kanban::Task;
using kanban::column_index;
using kanban::task_location;

// The call's space's board, created empty when it has none.
Result<Board> load_board(const ToolCall& call);

} // namespace mcp::tools
