// Opening a memory database: the schema batch in its fixed order, the one column migration,
// and the metadata statements. Every operation opens its own connection through here.
//
// THE FORMAT OF A MEMORY DATABASE
//
// Each space has one SQLite file, with FTS5, in write-ahead-log mode (the "-wal" and "-shm" files
// beside it), made private (folders 0700, file 0600). Opening it runs SCHEMA below and the notes
// migration (an opening that only reads skips both while nothing is missing): a table or index
// that is missing is made, so a file of an older version gains what it lacks, and memory_notes
// gains external_id if it has none. Nothing else is checked or migrated; there is no version
// check. A new file gets 16 KiB pages, an old one keeps its own.
// Foreign keys are enforced on every connection that writes (open()). Times are Unix seconds,
// except the columns ending in _ns (nanoseconds).
//
// Ids. Every id is the SHA-256 of its parts as 64 lower-case hex digits. graph::stable_id hashes
// each part followed by one zero byte, the last part included:
//
//   file      stable_id(workspace id, "file", path)
//   symbol    stable_id(file id, "symbol", symbol kind, name, start line in decimal)
//   module    stable_id(workspace id, "import", the import specifier as written)
//   edge      stable_id(source node id, target node id, edge kind)
//   mirrored  stable_id(workspace id, "external", note kind, external id)
//   recorded  SHA-256 of workspace id, kind, title and created_at in decimal, joined by zero
//             bytes with none after the last (so not stable_id)
//
// A path is the file's path below the space folder with "/" between components; a path that is
// not valid UTF-8 or holds a "\" is never stored. Moving the space folder keeps every id; moving
// a file inside it gives the file, and its symbols, new ids.
//
// One thing, one id: a file's files row, its graph node and its full-text row all have the file
// id; a symbol's symbols row, node and full-text row the symbol id; a note's memory_notes row,
// node and full-text row the note id. A module has a node and nothing else.
//
// Tables ("->" is a foreign key with ON DELETE CASCADE):
//
//   metadata(key PRIMARY KEY, value)
//       workspace_id and repository_root (the canonical space folder), written by
//       MemoryManager::open; before each pass, repository_root, branch and commit as git gives
//       them (a key git gives nothing for keeps its value); after each pass, indexed_at, that
//       pass's time in decimal. Clearing deletes indexed_at only.
//   files(id PRIMARY KEY, path UNIQUE, language, content_hash, size, modified_at, indexed_at,
//         content)
//       One row per stored source file: the scanner's language name, the SHA-256 of the bytes
//       in hex, their length, the file's modification time (the pass time when unknown), the
//       time of the pass that wrote the row, and the whole text.
//   file_stats(path PRIMARY KEY -> files(path), content_hash, size, modified_ns, changed_ns,
//              inode, checked_at, rules) WITHOUT ROWID
//       The file's status when a pass last took its hash, that pass's time and the filter's
//       rules then (FILTER_RULES_VERSION). A pass takes the file as stored without reading it
//       while its status is the same, under the same rules, and it had not changed within 3 s
//       before checked_at; a files row without a file_stats row is read again.
//   symbols(id PRIMARY KEY, file_id -> files(id), name, kind, start_line, end_line, signature)
//       The scanner's symbols of a file; signature NULL when it has none.
//   graph_nodes(id PRIMARY KEY, kind, title, file_id -> files(id), data, fresh, updated_at)
//   graph_edges(id PRIMARY KEY, source_id -> graph_nodes(id), target_id -> graph_nodes(id), kind,
//               data, fresh, updated_at)
//       At most one edge of a kind from one node to another, its id being made of the three.
//       data holds '{}' and nothing reads it. fresh is 1 when a node or edge is written; the
//       node of a superseded note gets 0.
//   memory_notes(id PRIMARY KEY, external_id, kind, title, body, source_path, created_at,
//                superseded_by)
//       A recorded note (a decision, a handoff, a note) has external_id NULL and the recorded
//       id. A mirrored note stands for an outside record (a Kanban task: kind "kanban_task",
//       external_id the task's id); external_id is unique within its kind and makes the id, so
//       a sync rewrites the same row, keeping id and created_at, and deletes the notes of that
//       kind whose external ids it was not given. source_path is kept as given. superseded_by is
//       the id of the note that replaces this one (not looked up among the notes); a sync of the
//       note clears it.
//   memory_fts: FTS5(node_id UNINDEXED, title, body, path), unicode61 tokens without diacritics
//       One row per file, symbol and note, none for a module:
//         file    path, the whole content, path
//         symbol  name, signature or "", its file's path
//         note    title, body, source path or NULL
//       FTS5 enforces no key and node_id has no index, so a node's row lives at a rowid made
//       from its id: slot = (the first 8 bytes of SHA-256(node id), big-endian) >> 2, plus 1; the
//       row takes the first of the rowids slot to slot + 3 that no other node's row holds (a
//       write fails when all four are held). Every write first deletes the node's rows in those
//       four, which keeps one row per node. A search joins node_id to graph_nodes.id.
//   schema_migrations(version PRIMARY KEY, applied_at)
//       The one row (1, the time of the first opening); nothing reads it.
//
// Indexes: symbols_name(name), symbols_file(file_id), graph_nodes_file(file_id),
// graph_edges_source(source_id), graph_edges_target(target_id), and the unique
// memory_notes_external(kind, external_id) WHERE external_id IS NOT NULL.
//
// Node kinds, with their title and file_id:
//
//   "file"       path              the file's own id
//   "symbol"     name              its file's id
//   "module"     specifier         NULL; never deleted by a pass, so a module no file imports
//                                  any more keeps its node until the memory is cleared
//   note kind    the note's title  NULL ("decision", "handoff", "note", "kanban_task")
//
// Edge kinds:
//
//   "contains"       file -> each of its symbols
//   "imports"        file -> each module it imports
//   "references"     file -> the other stored file (of text content) one of its imports resolves
//                    to; found again by every pass
//   "superseded_by"  note -> the note that replaces it
//
// Deleting. A files row takes its file_stats row, its symbols, its node and its symbols' nodes
// with it, and a node every edge from or to it. Full-text rows and notes are deleted by their
// writers: a pass deletes a file's rows and its symbols' before it rewrites or deletes the file,
// a sync the rows of the notes it deletes, and clearing every row of every table but metadata
// and schema_migrations.
#include "memory/database.h"

#include "core/text.h"
#include "sys/file.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>
#include <utility>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <vector>

namespace memory::database {

namespace {

// The tables and indexes of the format above. A new file gets 16 KiB pages (set before anything
// is written; an existing file keeps its own): a first index writes some 240 MB, and every page
// is written twice (log, then checkpoint) by a call each, which with 4 KiB pages took longer than
// the writes themselves.
constexpr const char* SCHEMA = R"(PRAGMA page_size=16384;
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
PRAGMA synchronous=NORMAL;
CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY,applied_at INTEGER NOT NULL);
INSERT OR IGNORE INTO schema_migrations VALUES(1,unixepoch());
CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY,value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS files(id TEXT PRIMARY KEY,path TEXT UNIQUE NOT NULL,language TEXT,content_hash TEXT NOT NULL,size INTEGER NOT NULL,modified_at INTEGER NOT NULL,indexed_at INTEGER NOT NULL,content TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS file_stats(path TEXT PRIMARY KEY REFERENCES files(path) ON DELETE CASCADE,content_hash TEXT NOT NULL,size INTEGER NOT NULL,modified_ns INTEGER NOT NULL,changed_ns INTEGER NOT NULL,inode INTEGER NOT NULL,checked_at INTEGER NOT NULL,rules INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS symbols(id TEXT PRIMARY KEY,file_id TEXT NOT NULL REFERENCES files(id) ON DELETE CASCADE,name TEXT NOT NULL,kind TEXT NOT NULL,start_line INTEGER,end_line INTEGER,signature TEXT);
CREATE INDEX IF NOT EXISTS symbols_name ON symbols(name);
CREATE INDEX IF NOT EXISTS symbols_file ON symbols(file_id);
CREATE TABLE IF NOT EXISTS graph_nodes(id TEXT PRIMARY KEY,kind TEXT NOT NULL,title TEXT NOT NULL,file_id TEXT REFERENCES files(id) ON DELETE CASCADE,data TEXT NOT NULL DEFAULT '{}',fresh INTEGER NOT NULL DEFAULT 1,updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS graph_nodes_file ON graph_nodes(file_id);
CREATE TABLE IF NOT EXISTS graph_edges(id TEXT PRIMARY KEY,source_id TEXT NOT NULL REFERENCES graph_nodes(id) ON DELETE CASCADE,target_id TEXT NOT NULL REFERENCES graph_nodes(id) ON DELETE CASCADE,kind TEXT NOT NULL,data TEXT NOT NULL DEFAULT '{}',fresh INTEGER NOT NULL DEFAULT 1,updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS graph_edges_source ON graph_edges(source_id);
CREATE INDEX IF NOT EXISTS graph_edges_target ON graph_edges(target_id);
CREATE TABLE IF NOT EXISTS memory_notes(id TEXT PRIMARY KEY,external_id TEXT,kind TEXT NOT NULL,title TEXT NOT NULL,body TEXT NOT NULL,source_path TEXT,created_at INTEGER NOT NULL,superseded_by TEXT);
CREATE VIRTUAL TABLE IF NOT EXISTS memory_fts USING fts5(node_id UNINDEXED,title,body,path,tokenize='unicode61 remove_diacritics 2');)";

// The names of the tables and indexes that the schema batch and the migration make.
const std::vector<std::string>& schema_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found = { "memory_notes_external" };
        const std::string_view schema = SCHEMA;
        constexpr std::string_view MARK = "IF NOT EXISTS ";
        for (auto at = schema.find(MARK); at != std::string_view::npos; at = schema.find(MARK, at)) {
            at += MARK.size();
            auto end = at;
            while (end < schema.size() && (std::isalnum(static_cast<unsigned char>(schema[end])) || schema[end] == '_'))
                ++end;
            found.emplace_back(schema.substr(at, end - at));
        }
        return found;
    }();
    return names;
}

// Whether open() would change nothing in the file: WAL, every table and index, the migrated
// column. Only reads.
Result<bool> schema_is_current(const sql::Connection& db)
{
    TRY(mode, sql::Statement::prepare(db, "PRAGMA journal_mode"));
    TRY(has_mode, mode.step());
    if (!has_mode)
        return false;
    TRY(mode_name, mode.text(0));
    if (mode_name != "wal")
        return false;
    TRY(listed, sql::Statement::prepare(db, "SELECT name FROM sqlite_schema"));
    std::unordered_set<std::string> present;
    TRY_VOID(sql::each_row(listed, [&]() -> Result<void> {
        if (auto name = listed.text(0))
            present.insert(std::move(*name));
        return {};
    }));
    for (const std::string& name : schema_names())
        if (!present.contains(name))
            return false;
    TRY(column, sql::Statement::prepare(db, "SELECT 1 FROM pragma_table_info('memory_notes') WHERE name='external_id'"));
    return column.step();
}

Result<void> migrate_notes(const sql::Connection& db)
{
    TRY(probe, sql::Statement::prepare(db, "PRAGMA table_info(memory_notes)"));
    bool has_external_id = false;
    TRY_VOID(sql::each_row(probe, [&]() -> Result<void> {
        // A row whose name cannot be read is passed over.
        if (auto name = probe.text(1); name && *name == "external_id")
            has_external_id = true;
        return {};
    }));
    if (!has_external_id)
        TRY_VOID(sql::exec(db, "ALTER TABLE memory_notes ADD COLUMN external_id TEXT"));
    return sql::exec(db,
        "CREATE UNIQUE INDEX IF NOT EXISTS memory_notes_external ON memory_notes(kind,external_id) WHERE external_id IS NOT NULL");
}

} // namespace

Result<sql::Connection> open(const std::filesystem::path& path)
{
    // The database holds a plain copy of the user's sources: private folders, a private file.
    if (path.has_parent_path())
        TRY_VOID(sys::create_private_directories(path.parent_path()));
    TRY_VOID(sys::create_private_file_if_missing(path));
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    sql::Connection db(handle);
    if (code != SQLITE_OK)
        return fail(sql::error_text(handle));
    if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK)
        return fail(sql::error_text(db.get()));
    TRY_VOID(sql::exec(db, SCHEMA));
    TRY_VOID(migrate_notes(db));
    return db;
}

Result<sql::Connection> open_for_reading(const std::filesystem::path& path)
{
    sqlite3* handle = nullptr;
    // Without SQLITE_OPEN_CREATE: a missing file is a new one, made by open().
    const int code = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    sql::Connection db(handle);
    if (code != SQLITE_OK || sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK)
        return open(path);
    // A probe that fails leaves the verdict, and the error text, to open().
    if (auto current = schema_is_current(db); current && *current)
        return db;
    return open(path);
}

Result<std::optional<std::string>> metadata(const sql::Connection& db, std::string_view key)
{
    TRY(statement, sql::Statement::prepare(db, "SELECT value FROM metadata WHERE key=?1"));
    statement.bind(1, key);
    TRY(row, statement.step());
    if (!row)
        return std::optional<std::string>();
    TRY(value, statement.text(0));
    return std::optional<std::string>(std::move(value));
}

Result<void> set_metadata(const sql::Connection& db, std::string_view key, std::string_view value)
{
    TRY(statement, sql::Statement::prepare(db,
        "INSERT INTO metadata(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
    statement.bind(1, key).bind(2, value);
    return statement.run();
}

std::optional<std::int64_t> parse_decimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate towards the negative side, which holds one more value.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (value < (INT64_MIN + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == INT64_MIN)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace memory::database

namespace memory::fts {

namespace {

// Slots per node: the next slots take a node whose first slot another node's row holds.
constexpr std::int64_t SLOTS = 4;

// The first slot: 62 bits of the node id's SHA-256, so slots stay positive and never wrap.
std::int64_t first_slot(std::string_view node_id)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(node_id.data()), node_id.size(), digest);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | digest[i];
    return static_cast<std::int64_t>(bits >> 2) + 1;
}

} // namespace

// Text queued past this is written at once; each write costs about one extra index segment.
constexpr std::size_t QUEUE_BYTES = 16 * 1024 * 1024;

Rows::Rows(const sql::Connection& db)
    : m_db(db)
{
}

Result<void> Rows::remove(std::string_view node_id)
{
    m_queue.insert_or_assign(std::string(node_id), Change { first_slot(node_id), std::nullopt });
    return {};
}

Result<void> Rows::replace(std::string_view node_id, std::string_view title, std::string body,
    const std::optional<std::string>& path)
{
    m_queued_bytes += node_id.size() + title.size() + body.size() + (path ? path->size() : 0);
    m_queue.insert_or_assign(std::string(node_id),
        Change { first_slot(node_id), Row { std::string(title), std::move(body), path } });
    if (m_queued_bytes > QUEUE_BYTES)
        return write(false);
    return {};
}

Result<void> Rows::replace_read_back(std::string_view node_id, const char* query)
{
    m_queue.insert_or_assign(std::string(node_id), Change { first_slot(node_id), std::nullopt, query });
    return {};
}

Result<void> Rows::remove_file(std::string_view file_id)
{
    TRY_VOID(remove(file_id));
    TRY(nodes, sql::reuse(m_db, m_file_nodes, "SELECT id FROM graph_nodes WHERE file_id=?1"));
    nodes->bind(1, file_id);
    return sql::each_row(*nodes, [&]() -> Result<void> {
        TRY(id, nodes->text(0));
        if (id != file_id)
            TRY_VOID(remove(id));
        return {};
    });
}

Result<void> Rows::flush()
{
    return write(true);
}

Result<void> Rows::write(bool all)
{
    // Taken whatever happens: after a failure the caller rolls the whole operation back.
    auto queue = std::exchange(m_queue, {});
    m_queued_bytes = 0;
    if (!all) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->second.read_back) {
                m_queue.insert(queue.extract(it++));
            } else {
                ++it;
            }
        }
    }
    std::vector<std::pair<std::int64_t, const std::pair<const std::string, Change>*>> order;
    order.reserve(queue.size());
    for (const auto& change : queue)
        order.emplace_back(change.second.slot, &change);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // One look at each change's slots finds both its node's rows, deleted by rowid, and the
    // slots other rows hold. The inserts then see the slots as the deletes of every change left
    // them, with the rows inserted before.
    TRY(look, sql::reuse(m_db, m_taken, "SELECT rowid,node_id FROM memory_fts WHERE rowid BETWEEN ?1 AND ?2"));
    std::vector<unsigned char> held(order.size()); // per change: a bit per slot another row holds
    std::unordered_set<std::int64_t> deleted;
    std::vector<std::int64_t> own;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& [slot, change] = order[i];
        look->reset();
        look->bind(1, slot).bind(2, slot + SLOTS - 1);
        own.clear();
        TRY_VOID(sql::each_row(*look, [&]() -> Result<void> {
            TRY(rowid, look->integer(0));
            // Not text is not the node's (as "node_id=?" would not match it).
            if (auto node = look->text(1); node && *node == change->first)
                own.push_back(rowid);
            else
                held[i] |= static_cast<unsigned char>(1U << (rowid - slot));
            return {};
        }));
        for (const std::int64_t rowid : own) {
            TRY(remove, sql::reuse(m_db, m_delete, "DELETE FROM memory_fts WHERE rowid=?1"));
            remove->bind(1, rowid);
            TRY_VOID(remove->run());
            deleted.insert(rowid);
        }
    }
    TRY(insert, sql::reuse(m_db, m_insert, "INSERT INTO memory_fts(rowid,node_id,title,body,path) VALUES(?1,?2,?3,?4,?5)"));
    std::vector<std::pair<std::int64_t, std::int64_t>> inserted; // slot and rowid, in slot order
    Row read;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& [slot, change] = order[i];
        const std::optional<Row>& queued = change->second.row;
        const char* query = change->second.read_back;
        if (!queued && !query)
            continue;
        if (query) {
            auto [reader, added] = m_read_back.try_emplace(query);
            if (added) {
                TRY(prepared, sql::Statement::prepare(m_db, query));
                reader->second = std::move(prepared);
            }
            sql::Statement& statement = reader->second;
            statement.reset();
            statement.bind(1, change->first);
            TRY(found, statement.step());
            if (!found)
                return fail("no row to read back for full-text node " + change->first);
            TRY(columns, (statement.read<std::string, std::string, std::optional<std::string>>()));
            statement.reset();
            read = Row { std::move(std::get<0>(columns)), std::move(std::get<1>(columns)), std::move(std::get<2>(columns)) };
        }
        const Row& row = query ? read : *queued;
        bool used[SLOTS] = {};
        for (std::int64_t k = 0; k < SLOTS; ++k)
            used[k] = (held[i] >> k & 1U) != 0 && !deleted.contains(slot + k);
        // Rows inserted before at a slot in this range came from changes at most SLOTS - 1 before.
        for (auto it = inserted.rbegin(); it != inserted.rend() && it->first > slot - SLOTS; ++it)
            if (it->second >= slot && it->second < slot + SLOTS)
                used[it->second - slot] = true;
        std::int64_t free = 0;
        while (free < SLOTS && used[free])
            ++free;
        if (free == SLOTS)
            return fail("no free full-text slot for node " + change->first);
        insert->reset();
        insert->bind(1, slot + free).bind(2, change->first).bind(3, row.title).bind(4, row.body).bind(5, row.path);
        TRY_VOID(insert->run());
        inserted.emplace_back(slot, slot + free);
    }
    return {};
}

Result<void> replace_row(const sql::Connection& db, std::string_view node_id, std::string_view title,
    std::string_view body, const std::optional<std::string>& path)
{
    Rows rows(db);
    TRY_VOID(rows.replace(node_id, title, std::string(body), path));
    return rows.flush();
}

Result<void> delete_rows(const sql::Connection& db, std::string_view node_id)
{
    Rows rows(db);
    TRY_VOID(rows.remove(node_id));
    return rows.flush();
}

} // namespace memory::fts
