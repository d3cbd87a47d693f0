// The memory tools once their space is known: the engine call and the answer. The rows resolve
// the space and open its memory manager first.
#pragma once

#include "core/json.h"
#include "mcp/answer.h"
#include "mcp/approval.h"
#include "mcp/params.h"
#include "memory/manager.h"

#include <memory>
#include <string>
#include <string_view>

namespace workbench {
struct Workbench;
}

namespace mcp::memory_tools {

// The space a memory tool acts on: its resolved id and its memory manager.
struct MemorySpace {
    std::string id;
    memory::MemoryManager manager;
    // Held for the whole call: keeps the space's database from being cleared under it.
    std::shared_ptr<void> use;
};

ToolAnswer status(const MemorySpace& space);
ToolAnswer search(const MemorySpace& space, const MemoryQueryParams& params);
// The search, then only its hits of kind "symbol": the limit caps the rows searched.
ToolAnswer get_symbol(const MemorySpace& space, const MemoryQueryParams& params);
ToolAnswer graph(const MemorySpace& space, const MemoryQueryParams& params);
ToolAnswer context_for_task(const MemorySpace& space, const MemoryContextParams& params);
// The whole indexing pass on this thread, then "memory-updated" {result, spaceId}.
ToolAnswer refresh(const MemorySpace& space, const Emit& emit);
// {commits, indexedCommit, workingTree}; never fails.
ToolAnswer recent_changes(const MemorySpace& space);
// Records a note of `kind` and announces it with "memory-updated" {kind, spaceId}.
ToolAnswer record(const MemorySpace& space, std::string_view kind, const MemoryRecordParams& params, const Emit& emit);
ToolAnswer mark_superseded(const MemorySpace& space, const MemorySupersedeParams& params);

// The memory keys of the health summary: the status and the newest handoff, each null when
// it cannot be read; both null without a manager.
struct HealthMemory {
    Json memory;
    Json latest_handoff;
};
HealthMemory health_memory(const memory::MemoryManager* manager);
// The same for a space and its working directory, through the registry (which makes the
// space's database at its first use).
HealthMemory health_memory(workbench::Workbench& bench, std::string_view space_id, const std::string& workdir);

} // namespace mcp::memory_tools
