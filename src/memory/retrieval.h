// Full-text retrieval over a memory database: the query tokenizer, the ranked search and the
// token-budgeted task context (MemoryManager::context_for_task).
#pragma once

#include "core/result.h"
#include "memory/models.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory::retrieval {

// The query's usable pieces: runs of letters, digits and "_", at least 2 bytes, the first 12.
std::vector<std::string> tokens(std::string_view query);

// The pieces quoted and joined by " OR "; nullopt when there is none. Quoting each piece keeps
// every query text free of full-text operators.
std::optional<std::string> match_expression(std::string_view query);

// At most min(limit, 100) hits, best BM25 rank first, newest node first among equal ranks.
Result<std::vector<SearchResult>> search(const std::filesystem::path& db_path, std::string_view query,
    std::uint64_t limit);

// The first `characters` code points of `text` (all of it when shorter).
std::string_view first_characters(std::string_view text, std::size_t characters);

} // namespace memory::retrieval
