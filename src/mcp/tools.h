// The tool bodies, one per tool, named after it. Each answers a tool result or a protocol error.
#pragma once

#include "mcp/answer.h"
#include "mcp/params.h"

namespace mcp {

struct BrambleyardMcp;

namespace tools {

ToolAnswer workspaces_list(BrambleyardMcp& handler);
ToolAnswer workspace_health(BrambleyardMcp& handler, const MemorySpaceParams& params);
ToolAnswer git_manage(BrambleyardMcp& handler, const GitParams& params);
ToolAnswer browser_manage(BrambleyardMcp& handler, const BrowserParams& params);
ToolAnswer memory_status(BrambleyardMcp& handler, const MemorySpaceParams& params);
ToolAnswer memory_search(BrambleyardMcp& handler, const MemoryQueryParams& params);
ToolAnswer memory_get_symbol(BrambleyardMcp& handler, const MemoryQueryParams& params);
ToolAnswer memory_recent_changes(BrambleyardMcp& handler, const MemorySpaceParams& params);
ToolAnswer memory_context_for_task(BrambleyardMcp& handler, const MemoryContextParams& params);
ToolAnswer memory_graph(BrambleyardMcp& handler, const MemoryQueryParams& params);
ToolAnswer memory_refresh(BrambleyardMcp& handler, const MemorySpaceParams& params);
ToolAnswer memory_record_decision(BrambleyardMcp& handler, const MemoryRecordParams& params);
ToolAnswer memory_record_handoff(BrambleyardMcp& handler, const MemoryRecordParams& params);
ToolAnswer memory_record_note(BrambleyardMcp& handler, const MemoryRecordParams& params);
ToolAnswer memory_mark_superseded(BrambleyardMcp& handler, const MemorySupersedeParams& params);
ToolAnswer apps_manage(BrambleyardMcp& handler, const AppsParams& params);
ToolAnswer kanban_manage(BrambleyardMcp& handler, const KanbanParams& params);
ToolAnswer terminals_manage(BrambleyardMcp& handler, const TerminalsParams& params);

} // namespace tools
} // namespace mcp
