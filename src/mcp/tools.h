// The tool bodies, one per tool, named after it, each given the call its row resolved. Each
// answers a tool result or a protocol error.
#pragma once

#include "mcp/answer.h"
#include "mcp/params.h"
#include "spaces/spaces.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace mcp {

struct ToolCall;

namespace tools {

// What a terminals_manage call names, resolved by its row before the body: the space's stored
// layout, read once, and the terminal, one of that layout's terminal ids (empty for list and add).
struct TerminalTarget {
    spaces::Pane layout;
    std::string terminal;
};

// What an apps_manage call names: the space's launcher list, read once, and the launcher it
// names (none for list and add).
struct LauncherTarget {
    std::vector<spaces::LauncherApp> list;
    std::optional<std::size_t> found;
};

// The target, or the answer that ends the call: a store read that failed, a required id not
// given, or an id that names nothing.
std::expected<TerminalTarget, ToolAnswer> resolve_target(const ToolCall& call, const TerminalsParams& params);
std::expected<LauncherTarget, ToolAnswer> resolve_target(const ToolCall& call, const AppsParams& params);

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
ToolAnswer apps_manage(ToolCall& call, const AppsParams& params, LauncherTarget& target);
ToolAnswer kanban_manage(ToolCall& call, const KanbanParams& params);
ToolAnswer terminals_manage(ToolCall& call, const TerminalsParams& params, TerminalTarget& target);

} // namespace tools
} // namespace mcp
