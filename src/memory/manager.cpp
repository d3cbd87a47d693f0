// MemoryManager open, status and clear.
#include "memory/manager.h"

#include "core/text.h"
#include "memory/database.h"

namespace memory {

MemoryConfig::MemoryConfig(std::string workspace_id_, std::filesystem::path root_, std::filesystem::path db_path_)
    : workspace_id(std::move(workspace_id_))
    , root(std::move(root_))
    , db_path(std::move(db_path_))
{
}

Result<MemoryManager> MemoryManager::open(MemoryConfig config)
{
    std::error_code error;
    auto canonical = std::filesystem::canonical(config.root, error);
    if (error)
        return fail("invalid workspace root: " + text::os_error(error));
    config.root = std::move(canonical);
    MemoryManager manager { std::move(config) };
    const std::pair<std::string_view, std::string> values[] = {
        { "workspace_id", manager.config.workspace_id },
        { "repository_root", manager.root_text() },
    };
    // Written only when they differ, so making a manager while a pass writes does not wait for it.
    {
        TRY(db, database::open_for_reading(manager.config.db_path));
        bool same = true;
        for (const auto& [key, value] : values) {
            TRY(stored, database::metadata(db, key));
            same = same && stored == value;
        }
        if (same)
            return manager;
    }
    TRY(db, database::open(manager.config.db_path));
    for (const auto& [key, value] : values)
        TRY_VOID(database::set_metadata(db, key, value));
    return manager;
}

std::string MemoryManager::root_text() const
{
    return text::lossy_utf8(config.root.native());
}

namespace {

Result<std::uint64_t> count_rows(const sql::Connection& db, const char* table)
{
    TRY(statement, sql::Statement::prepare(db, std::string("SELECT count(*) FROM ") + table));
    TRY(row, statement.step());
    if (!row)
        return std::uint64_t { 0 };
    TRY(count, statement.integer(0));
    return static_cast<std::uint64_t>(count);
}

} // namespace

Result<MemoryStatus> MemoryManager::status() const
{
    TRY(db, database::open_for_reading(config.db_path));
    MemoryStatus status;
    status.workspace_id = config.workspace_id;
    status.repository_root = root_text();
    TRY(branch, database::metadata(db, "branch"));
    TRY(commit, database::metadata(db, "commit"));
    TRY(indexed_at, database::metadata(db, "indexed_at"));
    status.branch = std::move(branch);
    status.commit = std::move(commit);
    if (indexed_at)
        status.indexed_at = database::parse_decimal(*indexed_at);
    TRY(files, count_rows(db, "files"));
    TRY(symbols, count_rows(db, "symbols"));
    TRY(nodes, count_rows(db, "graph_nodes"));
    TRY(edges, count_rows(db, "graph_edges"));
    status.file_count = files;
    status.symbol_count = symbols;
    status.node_count = nodes;
    status.edge_count = edges;
    // The main file only: data still in the -wal side file is not counted.
    std::error_code error;
    const auto bytes = std::filesystem::file_size(config.db_path, error);
    status.database_bytes = error ? 0 : bytes;
    return status;
}

Result<void> MemoryManager::clear() const
{
    TRY(db, database::open(config.db_path));
    // On a failure the open transaction rolls back when the connection closes.
    return sql::exec(db,
        "BEGIN; DELETE FROM memory_fts; DELETE FROM graph_edges; DELETE FROM graph_nodes; DELETE FROM symbols; "
        "DELETE FROM files; DELETE FROM memory_notes; DELETE FROM metadata WHERE key='indexed_at'; COMMIT;");
}

} // namespace memory
