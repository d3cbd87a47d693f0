// JSON of the memory records, keys in the order the records declare them.
#include "memory/models.h"

#include "core/json_object.h"

namespace memory {

Json to_json(const MemoryStatus& status)
{
    return json::object("workspaceId", status.workspace_id, "repositoryRoot", status.repository_root, "branch",
        status.branch, "commit", status.commit, "indexedAt", status.indexed_at, "fileCount", status.file_count,
        "symbolCount", status.symbol_count, "nodeCount", status.node_count, "edgeCount", status.edge_count,
        "databaseBytes", status.database_bytes);
}

Json to_json(const RefreshReport& report)
{
    return json::object("scanned", report.scanned, "indexed", report.indexed, "unchanged", report.unchanged, "removed",
        report.removed, "skipped", report.skipped, "finishedAt", report.finished_at);
}

Json to_json(const SearchResult& result)
{
    return json::object("nodeId", result.node_id, "kind", result.kind, "title", result.title, "path", result.path,
        "startLine", result.start_line, "endLine", result.end_line, "snippet", result.snippet, "score", result.score,
        "fresh", result.fresh);
}

Json to_json(const ContextPacket& packet)
{
    return json::object("task", packet.task, "workspaceId", packet.workspace_id, "repositoryRoot",
        packet.repository_root, "branch", packet.branch, "commit", packet.commit, "indexedAt", packet.indexed_at,
        "estimatedTokens", packet.estimated_tokens, "results", packet.results);
}

Json to_json(const MemoryNote& note)
{
    return json::object("id", note.id, "externalId", note.external_id, "kind", note.kind, "title", note.title, "body",
        note.body, "sourcePath", note.source_path, "createdAt", note.created_at, "supersededBy", note.superseded_by);
}

Json to_json(const GraphNode& node)
{
    return json::object("id", node.id, "kind", node.kind, "title", node.title, "path", node.path, "fresh", node.fresh,
        "updatedAt", node.updated_at);
}

Json to_json(const GraphEdge& edge)
{
    return json::object("id", edge.id, "sourceId", edge.source_id, "targetId", edge.target_id, "kind", edge.kind,
        "fresh", edge.fresh);
}

Json to_json(const KnowledgeGraph& graph)
{
    return json::object("nodes", graph.nodes, "edges", graph.edges);
}

} // namespace memory
