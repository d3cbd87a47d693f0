// The indexing pass: brings a space's files, symbols, graph and full-text rows into line with
// its folder in one transaction.
#pragma once

#include "core/result.h"
#include "memory/models.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace memory {
struct MemoryManager;
}

namespace memory::indexer {

// One pass over the manager's root; called by MemoryManager::refresh.
Result<RefreshReport> refresh(const MemoryManager& manager);

// The first stored path that an import specifier of the file `importer` can name.
std::optional<std::string> resolve_import(std::string_view importer, std::string_view specifier,
    const std::unordered_map<std::string, std::string>& ids_by_path);

} // namespace memory::indexer
