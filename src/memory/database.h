// The memory database of one space: opening a connection (which creates or brings the schema up
// to date), the metadata table, and the full-text rows kept one per graph node. The file's format,
// its ids and its kinds are set out at the top of database.cpp.
#pragma once

#include "core/result.h"
#include "memory/sqlite.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace memory::database {

// Creates the folder chain (0700) and the file (0600) when missing, opens read-write without
// SQLite's mutex, sets the 5 s busy timeout and runs the schema batch and its migration.
Result<sql::Connection> open(const std::filesystem::path& path);

// For an operation that only reads: opens the file without writing, so it never waits for the
// write lock that an indexing pass holds. A file that is new, or old (not WAL, or lacking part of
// the schema), goes through open() instead.
Result<sql::Connection> open_for_reading(const std::filesystem::path& path);

// nullopt when the key has no row.
Result<std::optional<std::string>> metadata(const sql::Connection& db, std::string_view key);
Result<void> set_metadata(const sql::Connection& db, std::string_view key, std::string_view value);

// A decimal signed 64-bit number: an optional sign, then only digits.
std::optional<std::int64_t> parse_decimal(std::string_view text);

} // namespace memory::database

// The full-text table enforces no key, and its node_id column has no index, so each node's row
// lives at a rowid derived from the node id: finding it never scans the table.
namespace memory::fts {

// The full-text rows of an operation that writes many, on one connection. Changes are queued and
// written by flush() (or once the queue holds many bytes): deletes, then inserts, each in rowid
// order. The full-text index keeps its pending rows in memory only while rowids ascend, and
// rowids derived from ids come in no order, so writing them as they come would start a new
// index segment, and merge segments, for almost every row. Rows dropped unflushed are not written.
class Rows {
public:
    explicit Rows(const sql::Connection& db);

    // Deletes the node's full-text rows.
    Result<void> remove(std::string_view node_id);
    // Deletes the node's full-text rows, then writes one with these columns. The body is kept
    // until the flush: a caller done with it moves it in.
    Result<void> replace(std::string_view node_id, std::string_view title, std::string body,
        const std::optional<std::string>& path);
    // Deletes the rows of a file's node and of every node whose file_id names it (as they are now).
    Result<void> remove_file(std::string_view file_id);
    // Deletes the node's full-text rows, then writes one with the columns (title, body, path) that
    // `query` reads for ?1 = node_id at the last flush. Nothing of its text is held meanwhile, so
    // such rows wait for that flush and none of them comes between rows of an earlier flush.
    // `query` is a literal: the flush prepares each one once.
    Result<void> replace_read_back(std::string_view node_id, const char* query);
    // Writes every queued change.
    Result<void> flush();

private:
    struct Row {
        std::string title, body;
        std::optional<std::string> path;
    };
    // A queued change: the node's rows go, and `row` (when present) is written, or the row that
    // `read_back` reads.
    struct Change {
        std::int64_t slot;
        std::optional<Row> row;
        const char* read_back = nullptr;
    };

    // Writes the queued changes; with `all` false, those read back stay queued.
    Result<void> write(bool all);

    const sql::Connection& m_db;
    sql::Statement m_delete, m_taken, m_insert, m_file_nodes;
    std::unordered_map<const char*, sql::Statement> m_read_back;
    std::unordered_map<std::string, Change> m_queue;
    std::size_t m_queued_bytes = 0;
};

// One-off forms of the above.
Result<void> replace_row(const sql::Connection& db, std::string_view node_id, std::string_view title,
    std::string_view body, const std::optional<std::string>& path);
Result<void> delete_rows(const sql::Connection& db, std::string_view node_id);

} // namespace memory::fts
