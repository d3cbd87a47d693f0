// Command handlers of the codebase memory: a command on one space is handed its opened manager by
// the dispatcher, calls the engine and converts its records for the page; the commands on one
// space or every space open what they act on themselves.
#include "memory/commands.h"

#include "memory/limits.h"
#include "memory/retrieval.h"
#include "memory/registry.h"
#include "memory/ui.h"
#include "spaces/spaces.h"
#include "workbench/workbench.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace cmd {

namespace {

using memory::manager_for_space;

Json status_json(const memory::MemorySettings& settings, const memory::MemoryStatus& status, bool indexing)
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
        nodes.push_back(memory::note_node(note));
    return nodes;
}

Result<Json> list_notes(const memory::SpaceManager& manager, std::string_view kind)
{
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

Result<Json> memory_status(workbench::Workbench& bench, const memory::SpaceManager& manager, const MemorySpaceArgs&)
{
    const auto settings = memory::settings(bench);
    TRY(status, manager.status());
    // The registry marks the trimmed id, which is the manager's.
    const bool indexing = memory::is_indexing(bench.memory, manager.config.workspace_id);
    return status_json(settings, status, indexing);
}

Result<Json> memory_search(workbench::Workbench&, const memory::SpaceManager& manager, const MemorySearchArgs& args)
{
    TRY(hits, memory::retrieval::search(manager.config.db_path, args.query, memory::limits::search_hits(args.limit)));
    Json nodes = Json::array();
    for (const auto& hit : hits)
        nodes.push_back(memory::ui_node(hit));
    return nodes;
}

Result<Json> memory_context_for_task(
    workbench::Workbench&, const memory::SpaceManager& manager, const MemoryContextArgs& args)
{
    const auto& task = args.task;
    TRY(packet, manager.context_for_task(task, memory::limits::token_budget(args.token_budget)));
    TRY(graph, manager.graph(task, 50));
    TRY(decisions, manager.list_notes(std::string("decision"), 20));
    Json symbols = Json::array();
    Json files = Json::array();
    for (const auto& hit : packet.results) {
        Json node = memory::ui_node(hit);
        if (!node["source"].is_null())
            files.push_back(node["source"]);
        symbols.push_back(std::move(node));
    }
    Json bundle = Json::object();
    bundle["constraints"] = Json::array();
    bundle["decisions"] = note_nodes(decisions);
    bundle["files"] = std::move(files);
    bundle["graph"] = memory::ui_graph(graph);
    bundle["recentChanges"] = Json::array();
    bundle["summary"] = std::to_string(packet.results.size()) + " relevant codebase memory items";
    bundle["symbols"] = std::move(symbols);
    bundle["task"] = task;
    return bundle;
}

Result<Json> memory_graph(workbench::Workbench&, const memory::SpaceManager& manager, const MemoryGraphArgs& args)
{
    const auto& filters = args.filters;
    const std::set<std::string> kinds = filters ? std::set<std::string>(filters->begin(), filters->end()) : std::set<std::string>();
    const auto& focus_id = args.focus_id;
    const std::uint64_t n = memory::limits::graph_nodes(args.limit);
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
    Json result = memory::ui_graph(*graph);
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

Result<Json> memory_list_decisions(
    workbench::Workbench&, const memory::SpaceManager& manager, const MemorySpaceArgs&)
{
    return list_notes(manager, "decision");
}

Result<Json> memory_list_handoffs(
    workbench::Workbench&, const memory::SpaceManager& manager, const MemorySpaceArgs&)
{
    return list_notes(manager, "handoff");
}

Result<void> memory_refresh(workbench::Workbench& bench, const MemoryAnySpaceArgs& args)
{
    // Asked for: every stored file's status is looked at, whatever the change watch says.
    if (args.space_id) {
        TRY(manager, manager_for_space(bench, *args.space_id, args.workdir));
        return memory::refresh_async(bench, manager, memory::StatusCheck::Every);
    }
    if (!bench.data_dir)
        return {};
    for (const auto& [id, folder] : spaces::space_folders(*bench.data_dir)) {
        auto manager = manager_for_space(bench, id, folder);
        if (!manager)
            continue;
        TRY_VOID(memory::refresh_async(bench, *manager, memory::StatusCheck::Every));
    }
    return {};
}

Result<void> memory_clear(workbench::Workbench& bench, const MemoryAnySpaceArgs& args)
{
    if (args.space_id) {
        TRY(manager, manager_for_space(bench, *args.space_id, args.workdir));
        TRY_VOID(manager.clear());
    } else {
        TRY_VOID(memory::clear_all(bench));
    }
    bench.emit("memory-updated", cleared_event(args.space_id));
    return {};
}

bool indexes_automatically(const workbench::Workbench& bench)
{
    const auto settings = memory::settings(bench);
    return settings.enabled && settings.automatic_indexing;
}

Result<void> memory_ensure_index(
    workbench::Workbench& bench, const memory::SpaceManager& manager, const MemoryFolderArgs&)
{
    return memory::refresh_async(bench, manager);
}

bool keeps_session_memory(const workbench::Workbench& bench)
{
    return memory::settings(bench).session_memory;
}

Result<void> memory_record_activity(
    workbench::Workbench& bench, const memory::SpaceManager& manager, const MemoryActivityArgs& args)
{
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(args.duration_ms) / 1000.0);
    TRY_VOID(manager.record_note("handoff", args.agent + " agent run completed",
        "Agent: " + args.agent + "\nDuration: " + seconds + "s\nWorkspace: " + args.workdir, std::nullopt));
    return memory::refresh_async(bench, manager);
}

Result<Json> memory_get_settings(workbench::Workbench& bench)
{
    return memory::to_json(memory::settings(bench));
}

fields::Field<memory::MemorySettings> read_memory_settings(const Json& value)
{
    auto map = fields::record(value);
    if (!map)
        return std::unexpected(std::move(map.error()));
    const auto settings = memory::settings_from_json(value);
    if (!settings)
        return std::unexpected(fields::FieldError { fields::Problem::WrongType, "expected a memory settings object" });
    return *settings;
}

Result<Json> memory_update_settings(workbench::Workbench& bench, const MemorySettingsArgs& args)
{
    TRY(stored, memory::update_settings(bench, args.settings));
    return memory::to_json(stored);
}

} // namespace cmd
