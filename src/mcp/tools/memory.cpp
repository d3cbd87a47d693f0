// The eleven memory tools. Each is given its space's memory by its row, applies the memory's
// limits and calls the same engine functions as the page's memory commands; texts reach the
// engine untouched.
#include "mcp/tools/memory.h"

#include "git/git.h"
#include "mcp/router.h"
#include "mcp/tools.h"
#include "mcp/tools/workspace.h"
#include "memory/limits.h"
#include "memory/retrieval.h"
#include "memory/registry.h"

namespace mcp {

namespace memory_tools {

namespace {

// Records keep their own key order.
ToolAnswer record_json(const Json& value)
{
    return success_json(value, KeyOrder::AsWritten);
}

template <class T>
Json json_array(const std::vector<T>& records)
{
    Json items = Json::array();
    for (const T& record : records)
        items.push_back(memory::to_json(record));
    return items;
}

Result<std::vector<memory::SearchResult>> search_hits(const MemorySpace& space, std::string_view query,
    std::uint64_t limit)
{
    return memory::retrieval::search(space.manager.config.db_path, query, limit);
}

} // namespace

ToolAnswer status(const MemorySpace& space)
{
    TRY(status, space.manager.status());
    return record_json(memory::to_json(status));
}

ToolAnswer search(const MemorySpace& space, const MemoryQueryParams& params)
{
    TRY(hits, search_hits(space, params.query, memory::limits::search_hits(params.limit)));
    return record_json(json_array(hits));
}

ToolAnswer get_symbol(const MemorySpace& space, const MemoryQueryParams& params)
{
    TRY(hits, search_hits(space, params.query, memory::limits::symbol_hits(params.limit)));
    std::erase_if(hits, [](const memory::SearchResult& hit) { return hit.kind != "symbol"; });
    return record_json(json_array(hits));
}

ToolAnswer graph(const MemorySpace& space, const MemoryQueryParams& params)
{
    TRY(graph, space.manager.graph(params.query, memory::limits::graph_nodes(params.limit)));
    return record_json(memory::to_json(graph));
}

ToolAnswer context_for_task(const MemorySpace& space, const MemoryContextParams& params)
{
    TRY(packet, space.manager.context_for_task(params.task, memory::limits::token_budget(params.token_budget)));
    return record_json(memory::to_json(packet));
}

ToolAnswer recent_changes(const MemorySpace& space)
{
    Json indexed_commit = nullptr;
    if (auto status = space.manager.status(); status && status->commit)
        indexed_commit = *status->commit;
    const auto recent = git::recent_changes(space.manager.config.root);
    Json changes = Json::object();
    changes["commits"] = recent.commits;
    changes["indexedCommit"] = std::move(indexed_commit);
    changes["workingTree"] = recent.working_tree;
    return success_json(changes);
}

ToolAnswer record(const MemorySpace& space, std::string_view kind, const MemoryRecordParams& params, const Emit& emit)
{
    TRY(note, space.manager.record_note(kind, params.title, params.body, params.source_path));
    // The page only reloads on it; a window that misses it reloads later.
    (void)emit("memory-updated", Json { { "kind", std::string(kind) }, { "spaceId", space.id } });
    return record_json(memory::to_json(note));
}

ToolAnswer refresh(const MemorySpace& space, const Emit& emit)
{
    // On this thread and outside the registry's indexing set: the page does not show it as
    // indexing, and a background pass of the same space may overlap it in the database.
#ifdef BRAMBLEYARD_TEST_BRIDGE
    memory::wait_while_held_for_tests();
#endif
    // Asked for: every stored file's status is looked at, whatever the change watch says.
    TRY(report, space.manager.refresh(memory::StatusCheck::Every));
    (void)emit("memory-updated", Json { { "result", json::sort_keys(memory::to_json(report)) }, { "spaceId", space.id } });
    return record_json(memory::to_json(report));
}

ToolAnswer mark_superseded(const MemorySpace& space, const MemorySupersedeParams& params)
{
    TRY_VOID(space.manager.mark_superseded(params.id, params.replacement_id));
    return success_json(Json { { "replacement", params.replacement_id }, { "superseded", params.id } });
}

HealthMemory health_memory(const memory::MemoryManager* manager)
{
    HealthMemory health { nullptr, nullptr };
    if (!manager)
        return health;
    if (auto status = manager->status())
        health.memory = memory::to_json(*status);
    // Asked even when the status failed: the notes may still be readable.
    if (auto notes = manager->list_notes("handoff", 1); notes && !notes->empty())
        health.latest_handoff = memory::to_json(notes->front());
    return health;
}

HealthMemory health_memory(workbench::Workbench& bench, std::string_view space_id, const std::string& workdir)
{
    auto manager = memory::manager_for_space(bench, space_id, workdir);
    return health_memory(manager ? &*manager : nullptr);
}

} // namespace memory_tools

namespace tools {

ToolAnswer memory_status(const ToolCall&, const MemorySpaceParams&, const MemorySpace& space)
{
    return memory_tools::status(space);
}

ToolAnswer memory_search(const ToolCall&, const MemoryQueryParams& params, const MemorySpace& space)
{
    return memory_tools::search(space, params);
}

ToolAnswer memory_get_symbol(const ToolCall&, const MemoryQueryParams& params, const MemorySpace& space)
{
    return memory_tools::get_symbol(space, params);
}

ToolAnswer memory_recent_changes(const ToolCall&, const MemorySpaceParams&, const MemorySpace& space)
{
    return memory_tools::recent_changes(space);
}

ToolAnswer memory_context_for_task(const ToolCall&, const MemoryContextParams& params, const MemorySpace& space)
{
    return memory_tools::context_for_task(space, params);
}

ToolAnswer memory_graph(const ToolCall&, const MemoryQueryParams& params, const MemorySpace& space)
{
    return memory_tools::graph(space, params);
}

ToolAnswer memory_refresh(const ToolCall& call, const MemorySpaceParams&, const MemorySpace& space)
{
    return memory_tools::refresh(space, call.handler.emit);
}

ToolAnswer memory_record_decision(const ToolCall& call, const MemoryRecordParams& params, const MemorySpace& space)
{
    return memory_tools::record(space, "decision", params, call.handler.emit);
}

ToolAnswer memory_record_handoff(const ToolCall& call, const MemoryRecordParams& params, const MemorySpace& space)
{
    return memory_tools::record(space, "handoff", params, call.handler.emit);
}

ToolAnswer memory_record_note(const ToolCall& call, const MemoryRecordParams& params, const MemorySpace& space)
{
    return memory_tools::record(space, "note", params, call.handler.emit);
}

ToolAnswer memory_mark_superseded(const ToolCall&, const MemorySupersedeParams& params, const MemorySpace& space)
{
    return memory_tools::mark_superseded(space, params);
}

} // namespace tools
} // namespace mcp
