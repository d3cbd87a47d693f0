// The tool bodies, one per tool, named after it, each given the call its row resolved. Each
// answers a tool result or a protocol error.
#pragma once

#include "mcp/answer.h"
#include "mcp/params.h"

namespace mcp {

struct ToolCall;

namespace tools {

ToolAnswer workspaces_list(ToolCall& call);
ToolAnswer workspace_health(ToolCall& call, const MemorySpaceParams& params);
ToolAnswer git_manage(ToolCall& call, const GitParams& params);
ToolAnswer browser_manage(ToolCall& call, const BrowserParams& params);
ToolAnswer memory_status(ToolCall& call, const MemorySpaceParams& params);
ToolAnswer memory_search(ToolCall& call, const MemoryQueryParams& params);
ToolAnswer memory_get_symbol(ToolCall& call, const MemoryQueryParams& params);
ToolAnswer memory_recent_changes(ToolCall& call, const MemorySpaceParams& params);
ToolAnswer memory_context_for_task(ToolCall& call, const MemoryContextParams& params);
ToolAnswer memory_graph(ToolCall& call, const MemoryQueryParams& params);
ToolAnswer memory_refresh(ToolCall& call, const MemorySpaceParams& params);
ToolAnswer memory_record_decision(ToolCall& call, const MemoryRecordParams& params);
ToolAnswer memory_record_handoff(ToolCall& call, const MemoryRecordParams& params);
ToolAnswer memory_record_note(ToolCall& call, const MemoryRecordParams& params);
ToolAnswer memory_mark_superseded(ToolCall& call, const MemorySupersedeParams& params);
ToolAnswer apps_manage(ToolCall& call, const AppsParams& params);
ToolAnswer kanban_manage(ToolCall& call, const KanbanParams& params);
ToolAnswer terminals_manage(ToolCall& call, const TerminalsParams& params);

} // namespace tools
} // namespace mcp
