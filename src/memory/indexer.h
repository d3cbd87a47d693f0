// The indexing pass: brings a space's files, symbols, graph and full-text rows into line with
// its folder in one transaction.
#pragma once

#include "core/result.h"
#include "memory/models.h"
#include "memory/walker.h"

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace memory {
struct MemoryConfig;
struct MemoryManager;
}

namespace memory::indexer {

// One pass over the manager's root; called by MemoryManager::refresh. The observer, when given,
// sees the walk; the walk takes the repository from `repository` when that holds one.
Result<RefreshReport> refresh(const MemoryManager& manager, walker::Observer* observer = nullptr,
    std::future<walker::Repository> repository = {});

// What a pass over an unchanged folder writes, for the pass of `pass_time` after the one that
// reported `last`: false, writing nothing, when that is no longer the last pass in the database.
Result<bool> repeat_unchanged(const MemoryConfig& config, const RefreshReport& last, std::int64_t pass_time);

// Whether every stored file still has the status at which its pass took its bytes, as a pass would
// judge it: then those among them that have other names too, with that status; nothing when one
// may have changed, is gone, or cannot be looked at. Reads no file.
Result<std::optional<walker::LinkedFiles>> check_stored_status(const MemoryConfig& config);

// The first stored path that an import specifier of the file `importer` can name.
std::optional<std::string> resolve_import(std::string_view importer, std::string_view specifier,
    const std::unordered_map<std::string, std::string>& ids_by_path);

} // namespace memory::indexer
