// The codebase memory of each space: this folder holds the engine (index, search, graph, notes),
// its limits, the registry that the rest of the program reaches it through, and its page commands.
// MemoryManager: the handle on one space's memory database. It holds only its configuration;
// every operation opens its own connection and closes it before it returns.
#pragma once

#include "core/result.h"
#include "memory/models.h"
#include "memory/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory {

struct SharedChangeWatch;
std::shared_ptr<SharedChangeWatch> new_change_watch();

struct MemoryConfig {
    static constexpr std::uint64_t DEFAULT_MAX_FILE_BYTES = 2 * 1024 * 1024;

    MemoryConfig(std::string workspace_id, std::filesystem::path root, std::filesystem::path db_path);

    std::string workspace_id;
    std::filesystem::path root; // canonical once the manager is open
    std::filesystem::path db_path;
    std::uint64_t max_file_bytes = DEFAULT_MAX_FILE_BYTES;
};

// What a refresh that may answer from the last pass looks at of the stored files' status first,
// as no watch sees a write through a file's other name or through a shared memory mapping: those
// with other names, and every file when the last look at all of them is a few minutes old (Due);
// or every file (Every: a refresh asked for).
enum class StatusCheck { Due, Every };

struct MemoryManager {
    MemoryConfig config;
    // Lets a refresh answer from the last pass while nothing it read has changed.
    std::shared_ptr<SharedChangeWatch> change_watch = new_change_watch();

    // Makes the root canonical, opens (creating) the database and records the space in it.
    static Result<MemoryManager> open(MemoryConfig config);

    // The canonical root as text, invalid UTF-8 replaced.
    std::string root_text() const;

    Result<MemoryStatus> status() const;
    // Records the Git state, then runs one indexing pass over the root; or, when the change watch
    // and the stored files' status tell that nothing the last pass read has changed, gives its
    // report again as such a pass would.
    Result<RefreshReport> refresh(StatusCheck check = StatusCheck::Due) const;
    // Writes repository_root, branch and commit as git reports them; keeps a key git gives nothing for.
    Result<void> update_git_metadata(const sql::Connection& db) const;
    // Empties the index and every note; keeps the space, branch and commit metadata.
    Result<void> clear() const;

    Result<ContextPacket> context_for_task(std::string_view task, std::uint64_t token_budget) const;

    Result<MemoryNote> record_note(std::string_view kind, std::string_view title, std::string_view body,
        const std::optional<std::string>& source_path) const;
    Result<void> mark_superseded(std::string_view id, std::string_view by) const;
    Result<std::vector<MemoryNote>> list_notes(const std::optional<std::string>& kind, std::uint64_t limit) const;
    // Makes the notes of `kind` that carry an external id equal to `notes`, in one transaction.
    Result<std::vector<MemoryNote>> sync_external_notes(std::string_view kind,
        const std::vector<ExternalMemoryNote>& notes) const;
    Result<KnowledgeGraph> graph(const std::optional<std::string>& query, std::uint64_t limit) const;
    // The node, then its direct neighbours (newest first), up to `limit` nodes with the edges among
    // them; nullopt when no node has that id.
    Result<std::optional<KnowledgeGraph>> neighbourhood(std::string_view node_id, std::uint64_t limit) const;
};

} // namespace memory
