#include "memory/database.h"

#include "memory/graph.h"
#include "memory/manager.h"
#include "memory/memory_fixture.h"
#include "memory/retrieval.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sqlite3.h>
#include <sstream>
#include <sys/stat.h>

namespace {

using memory_test::MemoryFixture;

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string schema_dump(MemoryFixture& f)
{
    std::string text;
    for (const auto& row : f.rows("SELECT type,name,tbl_name,sql FROM sqlite_master ORDER BY rowid"))
        text += row + "\n";
    return text;
}

using DatabaseOpen = MemoryFixture;

TEST_F(DatabaseOpen, FreshFileHasTheWholeSchemaInWalModeAndKeepsItOnReopening)
{
    ASSERT_FALSE(std::filesystem::exists(db_path.parent_path()));
    const std::string schema = schema_dump(*this);
    EXPECT_EQ(schema, read_text(std::filesystem::path(BRAMBLEYARD_SOURCE_DIR) / "tests/memory/data/schema.txt"));
    EXPECT_EQ(rows("PRAGMA journal_mode"), std::vector<std::string> { "wal" });
    const auto migrations = rows("SELECT * FROM schema_migrations");
    ASSERT_EQ(migrations.size(), 1u);
    EXPECT_TRUE(migrations[0].starts_with("1|"));

    // A second opening changes neither the schema nor the first opening's row.
    EXPECT_EQ(schema_dump(*this), schema);
    EXPECT_EQ(rows("SELECT * FROM schema_migrations"), migrations);
    EXPECT_EQ(rows("PRAGMA foreign_keys"), std::vector<std::string> { "1" });
}

TEST_F(DatabaseOpen, NewFoldersAndFilesArePrivate)
{
    const mode_t previous = ::umask(0022);
    { auto db = connect(); }
    exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)");
    ::umask(previous);
    EXPECT_EQ(mode_of(temp.path / "data"), 0700u);
    EXPECT_EQ(mode_of(db_path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(db_path), 0600u);
    // An existing folder keeps its mode.
    std::filesystem::permissions(temp.path / "data", std::filesystem::perms(0755));
    { auto db = connect(); }
    EXPECT_EQ(mode_of(temp.path / "data"), 0755u);
}

TEST_F(DatabaseOpen, FolderThatCannotBeMadeIsTheFileSystemsError)
{
    temp.write("data", "a file where the folder should be");
    auto db = memory::database::open(db_path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "Not a directory (os error 20)");
}

TEST_F(DatabaseOpen, OldNotesTableGainsExternalIdAndItsIndex)
{
    std::filesystem::create_directories(db_path.parent_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                  "CREATE TABLE memory_notes(id TEXT PRIMARY KEY,kind TEXT NOT NULL,title TEXT NOT NULL,body TEXT NOT NULL,"
                  "source_path TEXT,created_at INTEGER NOT NULL,superseded_by TEXT);"
                  "INSERT INTO memory_notes VALUES('n1','decision','Old','Body',NULL,5,NULL);",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);

    EXPECT_EQ(rows("SELECT id,external_id FROM memory_notes"), std::vector<std::string> { "n1|NULL" });
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name='memory_notes_external'"),
        std::vector<std::string> { "memory_notes_external" });
    EXPECT_EQ(rows("SELECT count(*) FROM pragma_table_info('memory_notes') WHERE name='external_id'"),
        std::vector<std::string> { "1" });
}

// Rows read on a connection of the test's own that can change nothing.
std::vector<std::string> rows_read_only(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* raw = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(raw, sql.c_str(), [](void* rows, int columns, char** values, char**) {
            std::string line;
            for (int i = 0; i < columns; ++i)
                line += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
            static_cast<std::vector<std::string>*>(rows)->push_back(line);
            return 0;
        }, &out, nullptr);
    }
    sqlite3_close(raw);
    return out;
}

TEST_F(DatabaseOpen, OpeningToReadBringsANewOrOldFileUpToDateFirst)
{
    const std::string schema = read_text(std::filesystem::path(BRAMBLEYARD_SOURCE_DIR) / "tests/memory/data/schema.txt");
    const auto schema_of = [&] {
        std::string text;
        for (const auto& row : rows_read_only(db_path, "SELECT type,name,tbl_name,sql FROM sqlite_master ORDER BY rowid"))
            text += row + "\n";
        return text;
    };
    {
        SCOPED_TRACE("no file yet");
        auto db = memory::database::open_for_reading(db_path);
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(schema_of(), schema);
        EXPECT_EQ(rows_read_only(db_path, "PRAGMA journal_mode"), std::vector<std::string> { "wal" });
    }
    {
        SCOPED_TRACE("a file from before the notes' external id");
        std::filesystem::remove(db_path);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db_path.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                      "CREATE TABLE memory_notes(id TEXT PRIMARY KEY,kind TEXT NOT NULL,title TEXT NOT NULL,body TEXT NOT NULL,"
                      "source_path TEXT,created_at INTEGER NOT NULL,superseded_by TEXT);",
                      nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(raw);
        auto db = memory::database::open_for_reading(db_path);
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(rows_read_only(db_path, "SELECT count(*) FROM pragma_table_info('memory_notes') WHERE name='external_id'"),
            std::vector<std::string> { "1" });
        EXPECT_EQ(rows_read_only(db_path, "SELECT count(*) FROM sqlite_master WHERE name IN ('memory_notes_external','memory_fts')"),
            std::vector<std::string> { "2" });
    }
}

// An indexing pass writes inside one transaction that lasts to its end; reading the memory meanwhile
// must neither wait for it (5 s, then "database is locked") nor see what it has not committed.
using ReadsBesideAPass = MemoryFixture;

TEST_F(ReadsBesideAPass, EveryReadAnswersFromTheLastCommitWhileAPassHoldsTheWriteLock)
{
    temp.write("space/config.ts", "// Reads the settings.\nexport function parseConfig(text: string) {\n  return text;\n}\n");
    auto manager = open_manager();
    auto indexed = manager.refresh();
    ASSERT_TRUE(indexed) << indexed.error();
    auto decision = manager.record_note("decision", "Use SQLite", "One file per space.", std::nullopt);
    ASSERT_TRUE(decision) << decision.error();

    auto pass = connect();
    ASSERT_TRUE(memory::sql::exec(pass, "BEGIN DEFERRED; DELETE FROM memory_notes; "
        "INSERT INTO files VALUES('f-new','new.ts','typescript','h',1,1,1,'x');"));

    struct Read {
        const char* name;
        std::function<std::string()> run; // what the read saw, or its error
    };
    const auto seen = [](const auto& result, auto describe) -> std::string {
        return result ? describe(*result) : "error: " + result.error();
    };
    const std::vector<Read> reads = {
        { "status", [&] { return seen(manager.status(), [](const memory::MemoryStatus& s) {
              return std::to_string(s.file_count) + " files"; }); } },
        { "search", [&] { return seen(memory::retrieval::search(db_path, "parseConfig", 10), [](const auto& hits) {
              return std::to_string(!hits.empty()) + " hits"; }); } },
        { "context", [&] { return seen(manager.context_for_task("parseConfig", 1000), [](const memory::ContextPacket& p) {
              return std::to_string(!p.results.empty()) + " results"; }); } },
        { "notes", [&] { return seen(manager.list_notes(std::string("decision"), 10), [](const auto& notes) {
              return std::to_string(notes.size()) + " notes"; }); } },
        { "graph", [&] { return seen(manager.graph(std::nullopt, 50), [](const memory::KnowledgeGraph& g) {
              return std::to_string(!g.nodes.empty()) + " nodes"; }); } },
        { "neighbourhood", [&] { return seen(manager.neighbourhood(decision->id, 10), [](const auto& g) {
              return std::to_string(g.has_value()) + " found"; }); } },
        { "a new manager", [&] { return seen(memory::MemoryManager::open(memory::MemoryConfig("space-1", root, db_path)),
              [](const memory::MemoryManager&) { return std::string("made"); }); } },
    };
    const std::map<std::string, std::string> wanted = {
        { "status", "1 files" }, { "search", "1 hits" }, { "context", "1 results" }, { "notes", "1 notes" },
        { "graph", "1 nodes" }, { "neighbourhood", "1 found" }, { "a new manager", "made" },
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        EXPECT_EQ(read.run(), wanted.at(read.name));
    }
    EXPECT_TRUE(memory::sql::exec(pass, "ROLLBACK"));
}

TEST(Ids, StableIdHashesAZeroByteAfterEveryPart)
{
    EXPECT_EQ(memory::graph::stable_id({ "a", "b" }), "8fb20ef63ced4145fc2e983ffe597d1dcff39154c3bf21f0fa9dde6a0c50fdc9");
    EXPECT_EQ(memory::graph::stable_id({ "a" }), "ffe9aaeaa2a2d5048174df0b80599ef0197ec024c4b051bc9860cff58ef7f9f3");
    EXPECT_NE(memory::graph::stable_id({ "a" }), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    EXPECT_NE(memory::graph::stable_id({ "ab" }), memory::graph::stable_id({ "a", "b" }));
}

using NoteIds = MemoryFixture;

TEST_F(NoteIds, HaveNoTrailingZeroByte)
{
    auto manager = open_manager();
    auto note = manager.record_note("decision", "Use WAL", "Readers never wait for the writer.", std::nullopt);
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(note->id, "52063066c42867a62676d4df20b9ca4f79d2502d42ce041521740d0c45166d4e");
}

using ManagerStatus = MemoryFixture;

TEST_F(ManagerStatus, OpenRecordsTheSpaceAndFailsOnAMissingRoot)
{
    auto manager = open_manager();
    EXPECT_EQ(manager.config.root, std::filesystem::canonical(root));
    EXPECT_EQ(rows("SELECT key,value FROM metadata ORDER BY key"),
        (std::vector<std::string> { "repository_root|" + std::filesystem::canonical(root).string(),
            "workspace_id|space-1" }));

    const auto missing_db = temp.path / "other" / "db.sqlite";
    auto missing = memory::MemoryManager::open(memory::MemoryConfig("s", temp.path / "absent", missing_db));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid workspace root: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(missing_db.parent_path()));
}

TEST_F(ManagerStatus, NeverIndexedSpace)
{
    auto manager = open_manager();
    auto status = manager.status();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(memory::to_json(*status).dump(),
        Json({
            { "workspaceId", "space-1" },
            { "repositoryRoot", std::filesystem::canonical(root).string() },
            { "branch", nullptr },
            { "commit", nullptr },
            { "indexedAt", nullptr },
            { "fileCount", 0 },
            { "symbolCount", 0 },
            { "nodeCount", 0 },
            { "edgeCount", 0 },
            { "databaseBytes", std::filesystem::file_size(db_path) },
        }).dump());
}

TEST_F(ManagerStatus, IndexedAtReadsOnlyPlainDecimalNumbers)
{
    auto manager = open_manager();
    struct Case {
        std::string stored;
        std::optional<std::int64_t> read;
    };
    const Case cases[] = {
        { "abc", std::nullopt },
        { "+5", 5 },
        { "-3", -3 },
        { " 5", std::nullopt },
        { "5 ", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "9223372036854775807", INT64_MAX },
        { "9223372036854775808", std::nullopt },
        { "-9223372036854775808", INT64_MIN },
        { "-9223372036854775809", std::nullopt },
        { "99999999999999999999999", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        exec("INSERT INTO metadata(key,value) VALUES('indexed_at','" + c.stored
            + "') ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        auto status = manager.status();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->indexed_at, c.read);
    }
}

TEST_F(ManagerStatus, DatabaseBytesLeavesOutTheWriteAheadLog)
{
    auto manager = open_manager();
    auto before = manager.status();
    ASSERT_TRUE(before);
    // A connection kept open with checkpoints off leaves its writes in the -wal file.
    auto writer = connect();
    ASSERT_TRUE(memory::sql::exec(writer, "PRAGMA wal_autocheckpoint=0"));
    ASSERT_TRUE(memory::sql::exec(writer,
        "INSERT INTO metadata(key,value) SELECT 'k'||value, hex(randomblob(500)) FROM " + memory_test::series(200)));
    auto after = manager.status();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->database_bytes, before->database_bytes);
    EXPECT_GT(std::filesystem::file_size(db_path.string() + "-wal"), 100000u);
}

TEST_F(ManagerStatus, ClearKeepsSpaceBranchAndCommitAndAFailedClearChangesNothing)
{
    auto manager = open_manager();
    exec("INSERT INTO metadata VALUES('branch','main'),('commit','abc123'),('indexed_at','77');"
         "INSERT INTO files VALUES('f1','a.ts','typescript','h',1,1,1,'x');"
         "INSERT INTO symbols VALUES('s1','f1','a','function',1,1,NULL);"
         "INSERT INTO graph_nodes(id,kind,title,file_id,updated_at) VALUES('f1','file','a.ts','f1',1),"
         "('s1','symbol','a','f1',1);"
         "INSERT INTO graph_edges(id,source_id,target_id,kind,updated_at) VALUES('e1','f1','s1','contains',1);");
    ASSERT_TRUE(manager.record_note("handoff", "Done", "All of it", std::nullopt));

    exec("CREATE TRIGGER keep_files BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT,'files are kept'); END");
    const auto before = dump();
    auto failed = manager.clear();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "files are kept");
    EXPECT_EQ(dump(), before);

    exec("DROP TRIGGER keep_files");
    auto cleared = manager.clear();
    ASSERT_TRUE(cleared) << cleared.error();
    auto status = manager.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->branch, "main");
    EXPECT_EQ(status->commit, "abc123");
    EXPECT_EQ(status->indexed_at, std::nullopt);
    EXPECT_EQ(status->file_count + status->symbol_count + status->node_count + status->edge_count, 0u);
    EXPECT_EQ(rows("SELECT count(*) FROM memory_notes"), std::vector<std::string> { "0" });
    EXPECT_EQ(rows("SELECT count(*) FROM memory_fts"), std::vector<std::string> { "0" });
    EXPECT_EQ(rows("SELECT key FROM metadata ORDER BY key"),
        (std::vector<std::string> { "branch", "commit", "repository_root", "workspace_id" }));
}

using GraphWrites = MemoryFixture;

TEST_F(GraphWrites, EdgesAreOnePerKindAndDirectionAndNeedBothNodes)
{
    auto db = connect();
    ASSERT_TRUE(memory::graph::node(db, "a", "note", "A", std::nullopt, 1));
    ASSERT_TRUE(memory::graph::node(db, "b", "note", "B", std::nullopt, 1));
    ASSERT_TRUE(memory::graph::edge(db, "a", "b", "references", 10));
    ASSERT_TRUE(memory::graph::edge(db, "a", "b", "references", 20));
    ASSERT_TRUE(memory::graph::edge(db, "a", "b", "imports", 30));
    ASSERT_TRUE(memory::graph::edge(db, "b", "a", "references", 40));
    EXPECT_EQ(rows("SELECT id,source_id,target_id,kind,fresh,updated_at FROM graph_edges ORDER BY updated_at"),
        (std::vector<std::string> {
            memory::graph::stable_id({ "a", "b", "references" }) + "|a|b|references|1|20",
            memory::graph::stable_id({ "a", "b", "imports" }) + "|a|b|imports|1|30",
            memory::graph::stable_id({ "b", "a", "references" }) + "|b|a|references|1|40",
        }));

    auto missing = memory::graph::edge(db, "a", "nowhere", "references", 50);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "FOREIGN KEY constraint failed");

    // A node written again takes the new kind and title and is fresh again.
    ASSERT_TRUE(memory::sql::exec(db, "UPDATE graph_nodes SET fresh=0 WHERE id='a'"));
    ASSERT_TRUE(memory::graph::node(db, "a", "decision", "A2", std::nullopt, 60));
    EXPECT_EQ(rows("SELECT kind,title,fresh,updated_at FROM graph_nodes WHERE id='a'"),
        std::vector<std::string> { "decision|A2|1|60" });
}

using FullTextRows = MemoryFixture;

TEST_F(FullTextRows, QueuedChangesEndAsTheirLastChangeSaysOnceFlushed)
{
    // Rows read back take their columns from this table as it is at the flush.
    static constexpr const char* READ_BACK = "SELECT title,body,path FROM source WHERE id=?1";
    const char* const read_back = "(read back)";
    struct Case {
        const char* name;
        // (node, title); a null title removes, `read_back` reads the row back
        std::vector<std::pair<const char*, const char*>> changes;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        { "replaced, then removed", { { "a", "one" }, { "a", nullptr } }, {} },
        { "removed, then replaced", { { "a", nullptr }, { "a", "two" } }, { "a|two|body|" } },
        { "replaced twice", { { "a", "one" }, { "a", "two" } }, { "a|two|body|" } },
        { "two nodes", { { "b", "one" }, { "a", "two" }, { "c", nullptr } }, { "a|two|body|", "b|one|body|" } },
        { "read back", { { "a", read_back } }, { "a|read a|body a|path a" } },
        { "read back, then replaced", { { "a", read_back }, { "a", "two" } }, { "a|two|body|" } },
        { "replaced, then read back", { { "a", "one" }, { "b", "two" }, { "a", read_back } },
            { "a|read a|body a|path a", "b|two|body|" } },
        { "read back, then removed", { { "a", read_back }, { "b", read_back }, { "a", nullptr } },
            { "b|read b|body b|path b" } },
    };
    exec("CREATE TABLE source(id TEXT PRIMARY KEY,title TEXT,body TEXT,path TEXT)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM memory_fts; DELETE FROM source");
        auto db = connect();
        // A row written earlier, that each case replaces or removes.
        ASSERT_TRUE(memory::fts::replace_row(db, "a", "old", "old", std::nullopt));
        memory::fts::Rows text_rows(db);
        for (const auto& [node, title] : c.changes) {
            if (title == read_back)
                ASSERT_TRUE(text_rows.replace_read_back(node, READ_BACK));
            else
                ASSERT_TRUE(title ? text_rows.replace(node, title, "body", std::nullopt) : text_rows.remove(node));
        }
        // Written after the changes were queued: what the flush reads.
        for (const char* node : { "a", "b" })
            exec(std::string("INSERT INTO source VALUES('") + node + "','read " + node + "','body " + node + "','path "
                + node + "')");
        ASSERT_TRUE(text_rows.flush());
        EXPECT_EQ(rows("SELECT node_id,title,body,coalesce(path,'') FROM memory_fts ORDER BY node_id"), c.rows);
    }

    auto db = connect();
    memory::fts::Rows text_rows(db);
    ASSERT_TRUE(text_rows.replace_read_back("nowhere", READ_BACK));
    auto missing = text_rows.flush();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no row to read back for full-text node nowhere");
}

TEST_F(FullTextRows, ANodeTakesTheFirstSlotNoOtherNodeHolds)
{
    // The node's first slot, from a row written there.
    ASSERT_TRUE(memory::fts::replace_row(connect(), "a", "first", "", std::nullopt));
    const std::int64_t slot = std::stoll(rows("SELECT rowid FROM memory_fts").at(0));
    auto at = [&](std::int64_t offset, const char* node) {
        exec("INSERT INTO memory_fts(rowid,node_id,title,body) VALUES(" + std::to_string(slot + offset) + ",'" + node
            + "','" + node + "','')");
    };
    auto listing = [&] { return rows("SELECT rowid-" + std::to_string(slot) + ",node_id,title FROM memory_fts ORDER BY rowid"); };
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, const char*>> before; // slot offset and node of the rows there
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        { "the node's own rows go", { { 0, "a" }, { 2, "a" } }, { "0|a|new" } },
        { "another node's row stays", { { 0, "x" }, { 2, "a" } }, { "0|x|x", "1|a|new" } },
        { "the first free slot", { { 0, "x" }, { 1, "y" }, { 3, "a" } }, { "0|x|x", "1|y|y", "2|a|new" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM memory_fts");
        for (const auto& [offset, node] : c.before)
            at(offset, node);
        auto db = connect();
        memory::fts::Rows text_rows(db);
        ASSERT_TRUE(text_rows.replace("a", "new", "", std::nullopt));
        ASSERT_TRUE(text_rows.flush());
        EXPECT_EQ(listing(), c.after);
    }

    exec("DELETE FROM memory_fts");
    for (std::int64_t offset = 0; offset < 4; ++offset)
        at(offset, "x");
    auto full = memory::fts::replace_row(connect(), "a", "new", "", std::nullopt);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "no free full-text slot for node a");
}

// Counts the virtual machine steps of one connection while it is installed.
int count_step(void* steps)
{
    ++*static_cast<std::uint64_t*>(steps);
    return 0;
}

TEST_F(FullTextRows, RowsInNoOrderCostAtMostThriceRowsInRowidOrder)
{
    // Rows also looks up and deletes each node's slots, three statements to the plain insert's one.
    // Each row written on its own after one in a lower slot makes the index start a new segment
    // (about 5x the plain inserts).
    auto db = connect();
    std::uint64_t steps = 0;
    sqlite3_progress_handler(db.get(), 1, &count_step, &steps);
    auto write = [&](auto&& body) {
        ASSERT_TRUE(memory::sql::exec(db, "DELETE FROM memory_fts; INSERT INTO memory_fts(memory_fts) VALUES('optimize')"));
        ASSERT_TRUE(memory::sql::exec(db, "BEGIN"));
        steps = 0;
        body();
        ASSERT_TRUE(memory::sql::exec(db, "COMMIT"));
    };
    write([&] {
        auto insert = memory::sql::Statement::prepare(db, "INSERT INTO memory_fts(rowid,node_id,title,body) VALUES(?1,?2,?3,?3)");
        ASSERT_TRUE(insert);
        for (int i = 1; i <= 3000; ++i) {
            insert->reset();
            insert->bind(1, std::int64_t { i }).bind(2, "n" + std::to_string(i)).bind(3, "name" + std::to_string(i));
            ASSERT_TRUE(insert->run());
        }
    });
    const std::uint64_t in_order = steps;
    write([&] {
        memory::fts::Rows text_rows(db);
        for (int i = 1; i <= 3000; ++i)
            ASSERT_TRUE(text_rows.replace("n" + std::to_string(i), "name" + std::to_string(i), "name" + std::to_string(i),
                std::nullopt));
        ASSERT_TRUE(text_rows.flush());
    });
    const std::uint64_t queued = steps;
    write([&] {
        for (int i = 1; i <= 3000; ++i)
            ASSERT_TRUE(memory::fts::replace_row(db, "n" + std::to_string(i), "name" + std::to_string(i),
                "name" + std::to_string(i), std::nullopt));
    });
    const std::uint64_t one_by_one = steps;
    sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
    EXPECT_LE(static_cast<double>(queued), 3.0 * static_cast<double>(in_order))
        << in_order << " " << queued << " " << one_by_one;
    EXPECT_EQ(rows("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'name2999'"), std::vector<std::string> { "1" });
}

} // namespace
