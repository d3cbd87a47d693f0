// The tool bodies. Those whose features are not in this build yet say so as their answer.
#include "mcp/tools.h"

namespace mcp::tools {

namespace {

ToolAnswer not_available(std::string_view tool)
{
    return tool_error(std::string(tool) + " is not available in this build yet");
}

} // namespace

ToolAnswer workspaces_list(BrambleyardMcp&)
{
    return not_available("workspaces_list");
}

ToolAnswer workspace_health(BrambleyardMcp&, const MemorySpaceParams&)
{
    return not_available("workspace_health");
}

ToolAnswer git_manage(BrambleyardMcp&, const GitParams&)
{
    return not_available("git_manage");
}

ToolAnswer browser_manage(BrambleyardMcp&, const BrowserParams&)
{
    return not_available("browser_manage");
}

ToolAnswer memory_status(BrambleyardMcp&, const MemorySpaceParams&)
{
    return not_available("memory_status");
}

ToolAnswer memory_search(BrambleyardMcp&, const MemoryQueryParams&)
{
    return not_available("memory_search");
}

ToolAnswer memory_get_symbol(BrambleyardMcp&, const MemoryQueryParams&)
{
    return not_available("memory_get_symbol");
}

ToolAnswer memory_recent_changes(BrambleyardMcp&, const MemorySpaceParams&)
{
    return not_available("memory_recent_changes");
}

ToolAnswer memory_context_for_task(BrambleyardMcp&, const MemoryContextParams&)
{
    return not_available("memory_context_for_task");
}

ToolAnswer memory_graph(BrambleyardMcp&, const MemoryQueryParams&)
{
    return not_available("memory_graph");
}

ToolAnswer memory_refresh(BrambleyardMcp&, const MemorySpaceParams&)
{
    return not_available("memory_refresh");
}

ToolAnswer memory_record_decision(BrambleyardMcp&, const MemoryRecordParams&)
{
    return not_available("memory_record_decision");
}

ToolAnswer memory_record_handoff(BrambleyardMcp&, const MemoryRecordParams&)
{
    return not_available("memory_record_handoff");
}

ToolAnswer memory_record_note(BrambleyardMcp&, const MemoryRecordParams&)
{
    return not_available("memory_record_note");
}

ToolAnswer memory_mark_superseded(BrambleyardMcp&, const MemorySupersedeParams&)
{
    return not_available("memory_mark_superseded");
}

ToolAnswer apps_manage(BrambleyardMcp&, const AppsParams&)
{
    return not_available("apps_manage");
}

ToolAnswer kanban_manage(BrambleyardMcp&, const KanbanParams&)
{
    return not_available("kanban_manage");
}

ToolAnswer terminals_manage(BrambleyardMcp&, const TerminalsParams&)
{
    return not_available("terminals_manage");
}

} // namespace mcp::tools
