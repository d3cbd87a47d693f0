// The page's memory records.
#include "memory/ui.h"

namespace memory {

namespace {

Json or_null(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json or_null(const std::optional<std::uint32_t>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json source(const std::optional<std::string>& path, const std::optional<std::uint32_t>& start_line,
    const std::optional<std::uint32_t>& end_line)
{
    if (!path)
        return nullptr;
    Json json = Json::object();
    json["path"] = *path;
    json["startLine"] = or_null(start_line);
    json["endLine"] = or_null(end_line);
    return json;
}

Json node(const std::string& id, const std::string& kind, const std::string& label, Json summary,
    std::string_view freshness, Json from, Json metadata)
{
    Json json = Json::object();
    json["id"] = id;
    json["kind"] = kind;
    json["label"] = label;
    json["summary"] = std::move(summary);
    json["freshness"] = freshness;
    json["source"] = std::move(from);
    json["metadata"] = std::move(metadata);
    return json;
}

} // namespace

Json ui_node(const memory::SearchResult& hit)
{
    Json metadata = Json::object();
    metadata["score"] = hit.score;
    return node(hit.node_id, hit.kind, hit.title, hit.snippet, hit.fresh ? "fresh" : "stale",
        source(hit.path, hit.start_line, hit.end_line), std::move(metadata));
}

Json note_node(const memory::MemoryNote& note)
{
    Json metadata = Json::object();
    metadata["createdAt"] = note.created_at * 1000;
    metadata["supersededBy"] = or_null(note.superseded_by);
    return node(note.id, note.kind, note.title, note.body, note.superseded_by ? "superseded" : "fresh",
        source(note.source_path, std::nullopt, std::nullopt), std::move(metadata));
}

Json ui_graph(const memory::KnowledgeGraph& graph)
{
    Json nodes = Json::array();
    for (const auto& item : graph.nodes) {
        Json metadata = Json::object();
        metadata["updatedAt"] = item.updated_at * 1000;
        nodes.push_back(node(item.id, item.kind, item.title, nullptr, item.fresh ? "fresh" : "stale",
            source(item.path, std::nullopt, std::nullopt), std::move(metadata)));
    }
    Json edges = Json::array();
    for (const auto& edge : graph.edges) {
        Json json = Json::object();
        json["id"] = edge.id;
        json["source"] = edge.source_id;
        json["target"] = edge.target_id;
        json["kind"] = edge.kind;
        edges.push_back(std::move(json));
    }
    Json json = Json::object();
    json["nodes"] = std::move(nodes);
    json["edges"] = std::move(edges);
    return json;
}

} // namespace memory
