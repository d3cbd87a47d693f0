// Command handlers of the codebase memory: each resolves the space through the registry, then
// calls the engine and converts its records for the page.
#include "memory_bridge/commands.h"

#include "dispatch/call.h"
#include "memory/retrieval.h"
#include "memory_bridge/registry.h"
#include "memory_bridge/ui.h"
#include "workbench/workbench.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace cmd {

namespace {

using memory_bridge::manager_for_space;

Json status_json(const memory_bridge::MemorySettings& settings, const memory::MemoryStatus& status, bool indexing)
{
    Json json = Json::object();
    json["enabled"] = settings.enabled;
    json["state"] = indexing ? "indexing" : status.file_count > 0 ? "ready" : "empty";
    json["indexedFiles"] = status.file_count;
    json["symbols"] = status.symbol_count;
    json["nodes"] = status.node_count;
    json["edges"] = status.edge_count;
    json["databaseBytes"] = status.database_bytes;
    json["lastIndexedAt"] = status.indexed_at ? Json(*status.indexed_at * 1000) : Json(nullptr);
    json["branch"] = status.branch ? Json(*status.branch) : Json(nullptr);
    json["commit"] = status.commit ? Json(*status.commit) : Json(nullptr);
    json["message"] = nullptr;
    return json;
}

Json note_nodes(const std::vector<memory::MemoryNote>& notes)
{
    Json nodes = Json::array();
    for (const auto& note : notes)
        nodes.push_back(memory_bridge::note_node(note));
    return nodes;
}

Result<Json> list_notes(dispatch::Call& call, std::string_view kind)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    TRY(manager, manager_for_space(call.bench, space_id, workdir));
    TRY(notes, manager.list_notes(std::string(kind), 200));
    return note_nodes(notes);
}

Json cleared_event(const std::optional<std::string>& space_id)
{
    Json payload = Json::object();
    payload["cleared"] = true;
    payload["spaceId"] = space_id ? Json(*space_id) : Json(nullptr);
    return payload;
}

} // namespace

Result<Json> memory_status(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    const auto settings = memory_bridge::settings(call.bench);
    TRY(manager, manager_for_space(call.bench, space_id, workdir));
    TRY(status, manager.status());
    // The registry marks the trimmed id, which is the manager's.
    const bool indexing = memory_bridge::is_indexing(call.bench.memory, manager.config.workspace_id);
    return status_json(settings, status, indexing);
}

Result<Json> memory_search(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    TRY(query, call.text("query"));
    TRY(limit, call.count("limit"));
    TRY(manager, manager_for_space(call.bench, space_id, workdir));
    TRY(hits, memory::retrieval::search(manager.config.db_path, query, limit ? std::min<std::uint64_t>(*limit, 100) : 30));
    Json nodes = Json::array();
    for (const auto& hit : hits)
        nodes.push_back(memory_bridge::ui_node(hit));
    return nodes;
}

Result<Json> memory_context_for_task(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    TRY(task, call.text("task"));
    TRY(token_budget, call.count("tokenBudget"));
    TRY(manager, manager_for_space(call.bench, space_id, workdir));
    const std::uint64_t budget = token_budget ? std::clamp<std::uint64_t>(*token_budget, 256, 32000) : 4000;
    TRY(packet, manager.context_for_task(task, budget));
    TRY(graph, manager.graph(task, 50));
    TRY(decisions, manager.list_notes(std::string("decision"), 20));
    Json symbols = Json::array();
    Json files = Json::array();
    for (const auto& hit : packet.results) {
        Json node = memory_bridge::ui_node(hit);
        if (!node["source"].is_null())
            files.push_back(node["source"]);
        symbols.push_back(std::move(node));
    }
    Json bundle = Json::object();
    bundle["constraints"] = Json::array();
    bundle["decisions"] = note_nodes(decisions);
    bundle["files"] = std::move(files);
    bundle["graph"] = memory_bridge::ui_graph(graph);
    bundle["recentChanges"] = Json::array();
    bundle["summary"] = std::to_string(packet.results.size()) + " relevant codebase memory items";
    bundle["symbols"] = std::move(symbols);
    bundle["task"] = task;
    return bundle;
}

Result<Json> memory_graph(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    TRY(filters, call.texts("filters"));
    // Kinds to keep; none or an empty list keeps all.
    const std::set<std::string> kinds = filters ? std::set<std::string>(filters->begin(), filters->end()) : std::set<std::string>();
    TRY(focus_id, call.optional_text("focusId"));
    TRY(limit, call.count("limit"));
    TRY(manager, manager_for_space(call.bench, space_id, workdir));
    const std::uint64_t n = limit ? std::min<std::uint64_t>(*limit, 200) : 50;
    // Node ids are in no searchable column: a focus that names a node shows its neighbourhood.
    std::optional<memory::KnowledgeGraph> graph;
    if (focus_id) {
        TRY(around, manager.neighbourhood(*focus_id, n));
        graph = std::move(around);
    }
    if (!graph) {
        TRY(found, manager.graph(focus_id, n));
        graph = std::move(found);
    }
    Json result = memory_bridge::ui_graph(*graph);
    if (!kinds.empty()) {
        std::set<std::string> kept;
        Json nodes = Json::array();
        for (auto& node : result["nodes"])
            if (kinds.contains(node["kind"].get<std::string>())) {
                kept.insert(node["id"].get<std::string>());
                nodes.push_back(std::move(node));
            }
        Json edges = Json::array();
        for (auto& edge : result["edges"])
            if (kept.contains(edge["source"].get<std::string>()) && kept.contains(edge["target"].get<std::string>()))
                edges.push_back(std::move(edge));
        result["nodes"] = std::move(nodes);
        result["edges"] = std::move(edges);
    }
    return result;
}

Result<Json> memory_list_decisions(dispatch::Call& call) { return list_notes(call, "decision"); }
Result<Json> memory_list_handoffs(dispatch::Call& call) { return list_notes(call, "handoff"); }

Result<Json> memory_refresh(dispatch::Call& call)
{
    TRY(space_id, call.optional_text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    if (space_id) {
        TRY(manager, manager_for_space(call.bench, *space_id, workdir));
        TRY_VOID(memory_bridge::refresh_async(call.bench, manager));
        return nullptr;
    }
    for (const auto& [id, folder] : memory_bridge::spaces_with_folders(call.bench)) {
        auto manager = manager_for_space(call.bench, id, folder);
        if (!manager)
            continue;
        TRY_VOID(memory_bridge::refresh_async(call.bench, *manager));
    }
    return nullptr;
}

Result<Json> memory_clear(dispatch::Call& call)
{
    TRY(space_id, call.optional_text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    if (space_id) {
        TRY(manager, manager_for_space(call.bench, *space_id, workdir));
        TRY_VOID(manager.clear());
    } else {
        TRY_VOID(memory_bridge::clear_all(call.bench));
    }
    call.bench.emit("memory-updated", cleared_event(space_id));
    return nullptr;
}

Result<Json> memory_ensure_index(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.text("workdir"));
    const auto settings = memory_bridge::settings(call.bench);
    if (!settings.enabled || !settings.automatic_indexing)
        return nullptr;
    TRY(manager, manager_for_space(call.bench, space_id, workdir));
    TRY_VOID(memory_bridge::refresh_async(call.bench, manager));
    return nullptr;
}

Result<Json> memory_record_activity(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.text("workdir"));
    TRY(agent, call.text("agent"));
    TRY(duration_ms, call.u64("durationMs"));
    if (!memory_bridge::settings(call.bench).session_memory)
        return nullptr;
    TRY(manager, manager_for_space(call.bench, space_id, workdir));
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(duration_ms) / 1000.0);
    TRY_VOID(manager.record_note("handoff", agent + " agent run completed",
        "Agent: " + agent + "\nDuration: " + seconds + "s\nWorkspace: " + workdir, std::nullopt));
    TRY_VOID(memory_bridge::refresh_async(call.bench, manager));
    return nullptr;
}

Result<Json> memory_get_settings(dispatch::Call& call)
{
    return memory_bridge::to_json(memory_bridge::settings(call.bench));
}

Result<Json> memory_update_settings(dispatch::Call& call)
{
    TRY(value, call.record("settings"));
    const auto settings = memory_bridge::settings_from_json(value);
    if (!settings)
        return fail("invalid args `settings` for command `memory_update_settings`: expected a memory settings object");
    TRY(stored, memory_bridge::update_settings(call.bench, *settings));
    return memory_bridge::to_json(stored);
}

} // namespace cmd
