// The records of the codebase memory and their JSON: camelCase keys in a fixed order, every key
// present, null for an absent value.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace memory {

struct MemoryStatus {
    std::string workspace_id;
    std::string repository_root;
    std::optional<std::string> branch;
    std::optional<std::string> commit;
    std::optional<std::int64_t> indexed_at;
    std::uint64_t file_count = 0;
    std::uint64_t symbol_count = 0;
    std::uint64_t node_count = 0;
    std::uint64_t edge_count = 0;
    std::uint64_t database_bytes = 0;
};

// What one indexing pass did.
struct RefreshReport {
    std::uint64_t scanned = 0;   // regular files the walk produced
    std::uint64_t indexed = 0;   // written because new or changed
    std::uint64_t unchanged = 0; // same content hash as stored
    std::uint64_t removed = 0;   // stored files this pass did not take
    std::uint64_t skipped = 0;   // kept out, unreadable, or walk errors
    std::int64_t finished_at = 0; // the pass time, taken when the pass started
};

struct SearchResult {
    std::string node_id;
    std::string kind;
    std::string title;
    std::optional<std::string> path;
    std::optional<std::uint32_t> start_line;
    std::optional<std::uint32_t> end_line;
    std::string snippet;
    double score = 0;
    bool fresh = true;
};

struct ContextPacket {
    std::string task;
    std::string workspace_id;
    std::string repository_root;
    std::optional<std::string> branch;
    std::optional<std::string> commit;
    std::int64_t indexed_at = 0;
    std::uint64_t estimated_tokens = 0;
    std::vector<SearchResult> results;
};

struct MemoryNote {
    std::string id;
    std::optional<std::string> external_id;
    std::string kind;
    std::string title;
    std::string body;
    std::optional<std::string> source_path;
    std::int64_t created_at = 0;
    std::optional<std::string> superseded_by;
};

// An outside record mirrored as a note; never written as JSON.
struct ExternalMemoryNote {
    std::string external_id;
    std::string title;
    std::string body;
    std::optional<std::string> source_path;
};

struct GraphNode {
    std::string id;
    std::string kind;
    std::string title;
    std::optional<std::string> path;
    bool fresh = true;
    std::int64_t updated_at = 0;
};

struct GraphEdge {
    std::string id;
    std::string source_id;
    std::string target_id;
    std::string kind;
    bool fresh = true;
};

struct KnowledgeGraph {
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
};

Json to_json(const MemoryStatus& status);
Json to_json(const RefreshReport& report);
Json to_json(const SearchResult& result);
Json to_json(const ContextPacket& packet);
Json to_json(const MemoryNote& note);
Json to_json(const GraphNode& node);
Json to_json(const GraphEdge& edge);
Json to_json(const KnowledgeGraph& graph);

} // namespace memory

namespace memory::models {

struct ParsedSymbol {
    std::string name;
    std::string kind;
    std::optional<std::string> signature;
    std::uint32_t start_line = 0;
    std::uint32_t end_line = 0;
};

} // namespace memory::models
