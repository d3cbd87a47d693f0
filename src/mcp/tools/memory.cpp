// The eleven memory tools. Each resolves its space, applies its own limit or budget and calls
// the same engine functions as the page's memory commands; texts reach the engine untouched.
#include "mcp/tools/memory.h"

#include "core/text.h"
#include "git/git.h"
#include "mcp/router.h"
#include "mcp/tools.h"
#include "mcp/tools/workspace_state.h"
#include "memory/retrieval.h"
#include "memory_bridge/registry.h"

#include <algorithm>

namespace mcp {

namespace memory_tools {

namespace {

constexpr std::uint64_t SEARCH_DEFAULT = 30, SEARCH_MAX = 100;
constexpr std::uint64_t SYMBOL_DEFAULT = 20;
constexpr std::uint64_t GRAPH_DEFAULT = 50, GRAPH_MAX = 200;
constexpr std::uint64_t BUDGET_DEFAULT = 4000, BUDGET_MIN = 256, BUDGET_MAX = 32000;

std::uint64_t capped(const std::optional<std::uint64_t>& limit, std::uint64_t fallback, std::uint64_t most)
{
    return limit ? std::min(*limit, most) : fallback;
}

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

// Standard output of a git run in the space's folder when it exited with 0, else "".
std::string git_text(const MemorySpace& space, const std::vector<std::string>& arguments, const git::ConfigOverrides& config = {})
{
    auto output = git::run_git_in(space.manager.config.root, arguments, config);
    if (!output || !output->status.success())
        return "";
    return std::string(text::trim(text::lossy_utf8(output->out)));
}

} // namespace

ToolAnswer status(const MemorySpace& space)
{
    auto status = space.manager.status();
    if (!status)
        return tool_error(status.error());
    return record_json(memory::to_json(*status));
}

ToolAnswer search(const MemorySpace& space, const MemoryQueryParams& params)
{
    auto hits = search_hits(space, params.query, capped(params.limit, SEARCH_DEFAULT, SEARCH_MAX));
    if (!hits)
        return tool_error(hits.error());
    return record_json(json_array(*hits));
}

ToolAnswer get_symbol(const MemorySpace& space, const MemoryQueryParams& params)
{
    auto hits = search_hits(space, params.query, capped(params.limit, SYMBOL_DEFAULT, SEARCH_MAX));
    if (!hits)
        return tool_error(hits.error());
    std::erase_if(*hits, [](const memory::SearchResult& hit) { return hit.kind != "symbol"; });
    return record_json(json_array(*hits));
}

ToolAnswer graph(const MemorySpace& space, const MemoryQueryParams& params)
{
    auto graph = space.manager.graph(params.query, capped(params.limit, GRAPH_DEFAULT, GRAPH_MAX));
    if (!graph)
        return tool_error(graph.error());
    return record_json(memory::to_json(*graph));
}

ToolAnswer context_for_task(const MemorySpace& space, const MemoryContextParams& params)
{
    const std::uint64_t budget
        = params.token_budget ? std::clamp(*params.token_budget, BUDGET_MIN, BUDGET_MAX) : BUDGET_DEFAULT;
    auto packet = space.manager.context_for_task(params.task, budget);
    if (!packet)
        return tool_error(packet.error());
    return record_json(memory::to_json(*packet));
}

ToolAnswer recent_changes(const MemorySpace& space)
{
    Json indexed_commit = nullptr;
    if (auto status = space.manager.status(); status && status->commit)
        indexed_commit = *status->commit;
    Json changes = Json::object();
    changes["commits"] = git_text(space, { "log", "-10", "--pretty=format:%h %ad %s", "--date=short" });
    changes["indexedCommit"] = std::move(indexed_commit);
    // A status may read changed files through filters and write the index, which runs a hook:
    // programs the folder's own config names.
    const auto& root = space.manager.config.root;
    changes["workingTree"] = git_text(space, { "status", "--short" }, git::look_only_overrides(root.string()));
    return success_json(changes);
}

ToolAnswer record(const MemorySpace& space, std::string_view kind, const MemoryRecordParams& params, const Emit& emit)
{
    auto note = space.manager.record_note(kind, params.title, params.body, params.source_path);
    if (!note)
        return tool_error(note.error());
    // The page only reloads on it; a window that misses it reloads later.
    (void)emit("memory-updated", Json { { "kind", std::string(kind) }, { "spaceId", space.id } });
    return record_json(memory::to_json(*note));
}

ToolAnswer refresh(const MemorySpace& space, const Emit& emit)
{
    // On this thread and outside the registry's indexing set: the page does not show it as
    // indexing, and a background pass of the same space may overlap it in the database.
#ifdef BRAMBLEYARD_TEST_BRIDGE
    memory_bridge::wait_while_held_for_tests();
#endif
    auto report = space.manager.refresh();
    if (!report)
        return tool_error(report.error());
    (void)emit("memory-updated", Json { { "result", sort_keys(memory::to_json(*report)) }, { "spaceId", space.id } });
    return record_json(memory::to_json(*report));
}

ToolAnswer mark_superseded(const MemorySpace& space, const MemorySupersedeParams& params)
{
    auto marked = space.manager.mark_superseded(params.id, params.replacement_id);
    if (!marked)
        return tool_error(marked.error());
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
    auto manager = memory_bridge::manager_for_space(bench, space_id, workdir);
    return health_memory(manager ? &*manager : nullptr);
}

} // namespace memory_tools

namespace tools {

namespace {

using memory_tools::MemorySpace;

// The folder comes from the spaces list; the registry keeps the space from being cleared while
// the tool runs.
Result<MemorySpace> memory_space(BrambleyardMcp& handler, const std::optional<std::string>& space_id)
{
    TRY(id, resolve_space_id(handler, space_id));
    TRY(manager, memory_bridge::manager_for_space(bench(handler), id, std::nullopt));
    return MemorySpace { std::move(id), manager, manager.use };
}

// Resolves the space, then runs the tool on it; a failure to resolve is the tool's answer.
template <class P, class Run>
ToolAnswer on_space(BrambleyardMcp& handler, const P& params, Run run)
{
    auto space = memory_space(handler, params.space_id);
    if (!space)
        return tool_error(space.error());
    return run(*space);
}

} // namespace

ToolAnswer memory_status(BrambleyardMcp& handler, const MemorySpaceParams& params)
{
    return on_space(handler, params, [](const MemorySpace& space) { return memory_tools::status(space); });
}

ToolAnswer memory_search(BrambleyardMcp& handler, const MemoryQueryParams& params)
{
    return on_space(handler, params, [&](const MemorySpace& space) { return memory_tools::search(space, params); });
}

ToolAnswer memory_get_symbol(BrambleyardMcp& handler, const MemoryQueryParams& params)
{
    return on_space(handler, params, [&](const MemorySpace& space) { return memory_tools::get_symbol(space, params); });
}

ToolAnswer memory_recent_changes(BrambleyardMcp& handler, const MemorySpaceParams& params)
{
    return on_space(handler, params, [](const MemorySpace& space) { return memory_tools::recent_changes(space); });
}

ToolAnswer memory_context_for_task(BrambleyardMcp& handler, const MemoryContextParams& params)
{
    return on_space(handler, params,
        [&](const MemorySpace& space) { return memory_tools::context_for_task(space, params); });
}

ToolAnswer memory_graph(BrambleyardMcp& handler, const MemoryQueryParams& params)
{
    return on_space(handler, params, [&](const MemorySpace& space) { return memory_tools::graph(space, params); });
}

ToolAnswer memory_refresh(BrambleyardMcp& handler, const MemorySpaceParams& params)
{
    return on_space(handler, params,
        [&](const MemorySpace& space) { return memory_tools::refresh(space, handler.emit); });
}

ToolAnswer memory_record_decision(BrambleyardMcp& handler, const MemoryRecordParams& params)
{
    return on_space(handler, params,
        [&](const MemorySpace& space) { return memory_tools::record(space, "decision", params, handler.emit); });
}

ToolAnswer memory_record_handoff(BrambleyardMcp& handler, const MemoryRecordParams& params)
{
    return on_space(handler, params,
        [&](const MemorySpace& space) { return memory_tools::record(space, "handoff", params, handler.emit); });
}

ToolAnswer memory_record_note(BrambleyardMcp& handler, const MemoryRecordParams& params)
{
    return on_space(handler, params,
        [&](const MemorySpace& space) { return memory_tools::record(space, "note", params, handler.emit); });
}

ToolAnswer memory_mark_superseded(BrambleyardMcp& handler, const MemorySupersedeParams& params)
{
    return on_space(handler, params,
        [&](const MemorySpace& space) { return memory_tools::mark_superseded(space, params); });
}

} // namespace tools
} // namespace mcp
