// The tool bodies, one per tool, named after it, each given the call and the target its row
// resolved. Each answers a tool result or a protocol error.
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

namespace memory_tools {
struct MemorySpace;
}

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

// What a git_manage call names: the space's folder as stored and the repository in it.
struct RepositoryTarget {
    std::string workdir;
    std::string repository;
};

// The target, or the answer that ends the call: a store read that failed, a required id not
// given, or an id that names nothing.
std::expected<TerminalTarget, ToolAnswer> resolve_target(const ToolCall& call, const TerminalsParams& params);
std::expected<LauncherTarget, ToolAnswer> resolve_target(const ToolCall& call, const AppsParams& params);
std::expected<RepositoryTarget, ToolAnswer> resolve_target(const ToolCall& call, const GitParams& params);

using memory_tools::MemorySpace;

ToolAnswer workspaces_list(ToolCall& call);
ToolAnswer workspace_health(ToolCall& call, const MemorySpaceParams& params);
ToolAnswer git_manage(ToolCall& call, const GitParams& params, RepositoryTarget& target);
ToolAnswer browser_manage(ToolCall& call, const BrowserParams& params);
ToolAnswer memory_status(const ToolCall& call, const MemorySpaceParams& params, const MemorySpace& space);
ToolAnswer memory_search(const ToolCall& call, const MemoryQueryParams& params, const MemorySpace& space);
ToolAnswer memory_get_symbol(const ToolCall& call, const MemoryQueryParams& params, const MemorySpace& space);
ToolAnswer memory_recent_changes(const ToolCall& call, const MemorySpaceParams& params, const MemorySpace& space);
ToolAnswer memory_context_for_task(const ToolCall& call, const MemoryContextParams& params, const MemorySpace& space);
ToolAnswer memory_graph(const ToolCall& call, const MemoryQueryParams& params, const MemorySpace& space);
ToolAnswer memory_refresh(const ToolCall& call, const MemorySpaceParams& params, const MemorySpace& space);
ToolAnswer memory_record_decision(const ToolCall& call, const MemoryRecordParams& params, const MemorySpace& space);
ToolAnswer memory_record_handoff(const ToolCall& call, const MemoryRecordParams& params, const MemorySpace& space);
ToolAnswer memory_record_note(const ToolCall& call, const MemoryRecordParams& params, const MemorySpace& space);
ToolAnswer memory_mark_superseded(const ToolCall& call, const MemorySupersedeParams& params, const MemorySpace& space);
ToolAnswer apps_manage(ToolCall& call, const AppsParams& params, LauncherTarget& target);
ToolAnswer kanban_manage(ToolCall& call, const KanbanParams& params);
ToolAnswer terminals_manage(ToolCall& call, const TerminalsParams& params, TerminalTarget& target);

} // namespace tools
} // namespace mcp
