// JSON of the memory records, keys in the order the records declare them.
#include "memory/models.h"

namespace memory {

namespace {

template <class T>
Json or_null(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

template <class T>
Json array_of(const std::vector<T>& items)
{
    Json array = Json::array();
    for (const T& item : items)
        array.push_back(to_json(item));
    return array;
}

} // namespace

Json to_json(const MemoryStatus& status)
{
    Json json = Json::object();
    json["workspaceId"] = status.workspace_id;
    json["repositoryRoot"] = status.repository_root;
    json["branch"] = or_null(status.branch);
    json["commit"] = or_null(status.commit);
    json["indexedAt"] = or_null(status.indexed_at);
    json["fileCount"] = status.file_count;
    json["symbolCount"] = status.symbol_count;
    json["nodeCount"] = status.node_count;
    json["edgeCount"] = status.edge_count;
    json["databaseBytes"] = status.database_bytes;
    return json;
}

Json to_json(const RefreshReport& report)
{
    Json json = Json::object();
    json["scanned"] = report.scanned;
    json["indexed"] = report.indexed;
    json["unchanged"] = report.unchanged;
    json["removed"] = report.removed;
    json["skipped"] = report.skipped;
    json["finishedAt"] = report.finished_at;
    return json;
}

Json to_json(const SearchResult& result)
{
    Json json = Json::object();
    json["nodeId"] = result.node_id;
    json["kind"] = result.kind;
    json["title"] = result.title;
    json["path"] = or_null(result.path);
    json["startLine"] = or_null(result.start_line);
    json["endLine"] = or_null(result.end_line);
    json["snippet"] = result.snippet;
    json["score"] = result.score;
    json["fresh"] = result.fresh;
    return json;
}

Json to_json(const ContextPacket& packet)
{
    Json json = Json::object();
    json["task"] = packet.task;
    json["workspaceId"] = packet.workspace_id;
    json["repositoryRoot"] = packet.repository_root;
    json["branch"] = or_null(packet.branch);
    json["commit"] = or_null(packet.commit);
    json["indexedAt"] = packet.indexed_at;
    json["estimatedTokens"] = packet.estimated_tokens;
    json["results"] = array_of(packet.results);
    return json;
}

Json to_json(const MemoryNote& note)
{
    Json json = Json::object();
    json["id"] = note.id;
    json["externalId"] = or_null(note.external_id);
    json["kind"] = note.kind;
    json["title"] = note.title;
    json["body"] = note.body;
    json["sourcePath"] = or_null(note.source_path);
    json["createdAt"] = note.created_at;
    json["supersededBy"] = or_null(note.superseded_by);
    return json;
}

Json to_json(const GraphNode& node)
{
    Json json = Json::object();
    json["id"] = node.id;
    json["kind"] = node.kind;
    json["title"] = node.title;
    json["path"] = or_null(node.path);
    json["fresh"] = node.fresh;
    json["updatedAt"] = node.updated_at;
    return json;
}

Json to_json(const GraphEdge& edge)
{
    Json json = Json::object();
    json["id"] = edge.id;
    json["sourceId"] = edge.source_id;
    json["targetId"] = edge.target_id;
    json["kind"] = edge.kind;
    json["fresh"] = edge.fresh;
    return json;
}

Json to_json(const KnowledgeGraph& graph)
{
    Json json = Json::object();
    json["nodes"] = array_of(graph.nodes);
    json["edges"] = array_of(graph.edges);
    return json;
}

} // namespace memory
