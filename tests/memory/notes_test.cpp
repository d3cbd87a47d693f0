/*
 * Checks the memory manager against a real SQLite file: notes recorded singly, notes mirrored from
 * an outside list, and the graph and full-text rows kept beside both. A test usually acts through
 * the manager and then reads the tables back over a connection of its own, so it sees what was
 * stored and not only what was returned. The fixture sets the clock to 1000 and tests move it by
 * hand, because ids of recorded notes and the order of listings depend on it. Rows are inserted
 * straight into the tables where a test needs more of them, or other shapes, than the manager
 * calls would give.
 */
#include "memory/manager.h"

#include "memory/memory_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

using memory::ExternalMemoryNote;
using memory_test::MemoryFixture;

using Notes = MemoryFixture;

TEST_F(Notes, RecordedNoteIsStoredSearchableAndKeepsItsBlanks)
{
    auto manager = open_manager();
    // The file has to exist before a note names it; a path that resolves to nothing is refused, as
    // RecordValidation shows.
    temp.write("space/src/a.ts", "x");
    // The outer blanks are deliberate: a text of blanks alone is refused, but one with other
    // characters must reach the note, the node and the search row untrimmed.
    auto note = manager.record_note(" decision", "Use WAL ", " readers ", std::string("src/a.ts"));
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(memory::to_json(*note).dump(),
        Json({ { "id", note->id }, { "externalId", nullptr }, { "kind", " decision" }, { "title", "Use WAL " },
                 { "body", " readers " }, { "sourcePath", "src/a.ts" }, { "createdAt", 1000 },
                 { "supersededBy", nullptr } })
            .dump());
    // file_id stays NULL although the note names a file; the path is kept on the note and in its
    // search row.
    EXPECT_EQ(rows("SELECT id,kind,title,file_id,fresh,updated_at FROM graph_nodes"),
        std::vector<std::string> { note->id + "| decision|Use WAL |NULL|1|1000" });
    EXPECT_EQ(rows("SELECT node_id,title,body,path FROM memory_fts"),
        std::vector<std::string> { note->id + "|Use WAL | readers |src/a.ts" });

    // The same kind and title in the same second make the same id.
    auto again = manager.record_note(" decision", "Use WAL ", "other", std::nullopt);
    // The clock still reads 1000, and the changed body and missing path do not enter the id, so
    // the insert collides. One second later the same call succeeds.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "UNIQUE constraint failed: memory_notes.id");
    memory_test::fixed_time = 1001;
    EXPECT_TRUE(manager.record_note(" decision", "Use WAL ", "other", std::nullopt));
}

TEST_F(Notes, RecordValidation)
{
    auto manager = open_manager();
    temp.write("space/inside.md", "x");
    temp.write("outside.md", "x");
    // The link lies inside the space but its target does not, so only a check on the resolved path
    // can refuse it.
    std::filesystem::create_symlink(temp.path / "outside.md", root / "link.md");
    // The temporary directory may itself be reached through a link, so the absolute path is built
    // from the resolved root.
    const std::string canonical_inside = (std::filesystem::canonical(root) / "inside.md").string();
    struct Case {
        std::string label, kind, title, body;
        std::optional<std::string> source_path;
        std::string error; // empty: accepted
    };
    // The no-break space shows that blankness is not judged by ASCII alone. The cases with a path
    // use titles t1 to t5, because the clock stands still and two accepted notes of one kind and
    // title would collide on their id.
    const Case cases[] = {
        { "blank kind", " ", "t", "b", std::nullopt, "kind, title and body are required" },
        { "blank title", "note", "", "b", std::nullopt, "kind, title and body are required" },
        { "white-space title", "note", " \t\u00A0", "b", std::nullopt, "kind, title and body are required" },
        { "blank body", "note", "t", "\n", std::nullopt, "kind, title and body are required" },
        { "out through ..", "note", "t1", "b", std::string("../outside.md"), "source path is outside workspace" },
        { "out through a link", "note", "t2", "b", std::string("link.md"), "source path is outside workspace" },
        { "missing path", "note", "t3", "b", std::string("absent.md"), "No such file or directory (os error 2)" },
        { "absolute inside", "note", "t4", "b", canonical_inside, "" },
        { "relative inside", "note", "t5", "b", std::string("./inside.md"), "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto note = manager.record_note(c.kind, c.title, c.body, c.source_path);
        if (c.error.empty()) {
            ASSERT_TRUE(note) << note.error();
            // The path comes back as the caller wrote it, so "./inside.md" is not normalised and
            // an absolute path is not made relative.
            EXPECT_EQ(note->source_path, c.source_path);
        } else {
            ASSERT_FALSE(note);
            EXPECT_EQ(note.error(), c.error);
        }
    }
    // Only the two accepted cases left a row.
    EXPECT_EQ(rows("SELECT count(*) FROM memory_notes"), std::vector<std::string> { "2" });
}

TEST_F(Notes, SupersedingAndListing)
{
    auto manager = open_manager();
    auto old_note = manager.record_note("decision", "Old", "b", std::nullopt);
    // The later time puts New ahead of Old in the listings below.
    memory_test::fixed_time = 2000;
    auto new_note = manager.record_note("decision", "New", "b", std::nullopt);
    ASSERT_TRUE(old_note && new_note);

    auto unknown = manager.mark_superseded("nope", new_note->id);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "memory note not found");

    // A replacing id without a node: the note is marked, then the edge fails on the foreign key.
    auto dangling = manager.mark_superseded(old_note->id, "ghost");
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error(), "FOREIGN KEY constraint failed");
    // The marking outlives the failed call: superseded_by holds "ghost" and the node is no longer
    // fresh. Unlike a sync, mark_superseded is not all or nothing.
    EXPECT_EQ(rows("SELECT superseded_by FROM memory_notes WHERE id='" + old_note->id + "'"),
        std::vector<std::string> { "ghost" });
    EXPECT_EQ(rows("SELECT fresh FROM graph_nodes WHERE id='" + old_note->id + "'"), std::vector<std::string> { "0" });

    // Marking again replaces "ghost" and adds the single edge, which runs from the old note to the
    // new one.
    ASSERT_TRUE(manager.mark_superseded(old_note->id, new_note->id));
    EXPECT_EQ(rows("SELECT source_id,target_id,kind FROM graph_edges"),
        std::vector<std::string> { old_note->id + "|" + new_note->id + "|superseded_by" });

    ASSERT_TRUE(manager.record_note("handoff", "H", "b", std::nullopt));
    auto all = manager.list_notes(std::nullopt, 1000);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 3u);
    // New and H both carry the time 2000, so their order is not checked; Old, from 1000, must come
    // last.
    EXPECT_EQ((*all)[2].title, "Old");
    EXPECT_EQ((*all)[2].superseded_by, new_note->id);
    // Old and New both match the kind; a limit of 1 returns New, so the newest is chosen before
    // the list is cut.
    auto decisions = manager.list_notes(std::string("decision"), 1);
    ASSERT_TRUE(decisions);
    ASSERT_EQ(decisions->size(), 1u);
    EXPECT_EQ((*decisions)[0].title, "New");
}

TEST_F(Notes, ListingIsCappedAt500)
{
    auto manager = open_manager();
    // Creation times run from 1 to 600. Asking for 1000 must return 500 notes, the newest first,
    // so those from 600 down to 101.
    exec("INSERT INTO memory_notes(id,kind,title,body,created_at) SELECT 'n'||value,'note','t','b',value "
         "FROM " + memory_test::series(600));
    auto notes = manager.list_notes(std::nullopt, 1000);
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 500u);
    EXPECT_EQ(notes->front().created_at, 600);
}

using ExternalNotes = MemoryFixture;

TEST_F(ExternalNotes, Validation)
{
    auto manager = open_manager();
    temp.write("outside.md", "x");
    // Each string is exactly as long as its limit allows; the "+ 1" cases add one character to one
    // of them at a time.
    const std::string kind64(64, 'k'), id512(512, 'i'), title1024(1024, 't'), body1000000(1000000, 'b');
    struct Case {
        std::string label, kind;
        std::vector<ExternalMemoryNote> notes;
        std::string error; // empty: accepted
    };
    // An empty body is accepted here, unlike in record_note. That case also leaves a stored note
    // "a" of kind "task", so the later refused cases run against a table where a partial write
    // would show.
    const std::vector<Case> cases = {
        { "blank kind", " ", { { "a", "t", "b", std::nullopt } }, "kind, external_id and title are required" },
        { "blank external id", "task", { { "\t", "t", "b", std::nullopt } }, "kind, external_id and title are required" },
        { "blank title", "task", { { "a", "", "b", std::nullopt } }, "kind, external_id and title are required" },
        { "empty body", "task", { { "a", "t", "", std::nullopt } }, "" },
        { "limits", kind64, { { id512, title1024, body1000000, std::nullopt } }, "" },
        { "kind + 1", kind64 + "k", { { "a", "t", "b", std::nullopt } }, "external note exceeds size limits" },
        { "external id + 1", "task", { { id512 + "i", "t", "b", std::nullopt } }, "external note exceeds size limits" },
        { "title + 1", "task", { { "a", title1024 + "t", "b", std::nullopt } }, "external note exceeds size limits" },
        { "body + 1", "task", { { "a", "t", body1000000 + "b", std::nullopt } }, "external note exceeds size limits" },
        { "duplicate", "task", { { "a", "t", "b", std::nullopt }, { "a", "u", "c", std::nullopt } },
            "duplicate external_id: a" },
        { "outside path", "task", { { "a", "t", "b", std::string("../outside.md") } },
            "source path is outside workspace" },
        { "missing path", "task", { { "a", "t", "b", std::string("gone.md") } }, "No such file or directory (os error 2)" },
        { "second note checked in turn", "task", { { "a", "t", "b", std::nullopt }, { "c", " ", "b", std::nullopt } },
            "kind, external_id and title are required" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Taken anew for each case, since accepted cases change the tables.
        const auto before = dump();
        auto stored = manager.sync_external_notes(c.kind, c.notes);
        if (c.error.empty()) {
            ASSERT_TRUE(stored) << stored.error();
            EXPECT_EQ(stored->size(), c.notes.size());
        } else {
            ASSERT_FALSE(stored);
            EXPECT_EQ(stored.error(), c.error);
            // A refusal must not keep the valid notes ahead of the bad one: in the last case "a"
            // would otherwise have its empty body replaced by "b".
            EXPECT_EQ(dump(), before);
        }
    }
}

TEST_F(ExternalNotes, SyncMirrorsTheListAndKeepsIdsAndCreationTimes)
{
    auto manager = open_manager();
    auto first = manager.sync_external_notes("kanban_task",
        { { "t1", "Write tests", "all of them", std::nullopt }, { "t2", "Ship", "", std::nullopt } });
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->size(), 2u);
    // The id comes from the space, the kind and the external id. Title and time are left out, so a
    // renamed task keeps its id.
    EXPECT_EQ((*first)[0].id, memory::graph::stable_id({ "space-1", "external", "kanban_task", "t1" }));
    EXPECT_EQ((*first)[0].created_at, 1000);
    // Gives the next sync a mark to clear and an edge to remove.
    ASSERT_TRUE(manager.mark_superseded((*first)[0].id, (*first)[1].id));
    // Same kind but no external id, which is what keeps it out of the mirror's deletions.
    ASSERT_TRUE(manager.record_note("kanban_task", "Recorded", "not mirrored", std::nullopt));

    memory_test::fixed_time = 5000;
    auto second = manager.sync_external_notes("kanban_task", { { "t1", "Write more tests", "all", std::nullopt } });
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ((*second)[0].id, (*first)[0].id);
    EXPECT_EQ((*second)[0].created_at, 1000);
    // Syncing a task again clears its superseded mark, while its creation time stays 1000.
    EXPECT_EQ((*second)[0].superseded_by, std::nullopt);
    const std::string id = (*first)[0].id;
    EXPECT_EQ(rows("SELECT title,superseded_by FROM memory_notes WHERE external_id IS NOT NULL"),
        std::vector<std::string> { "Write more tests|NULL" });
    // A single row for the id proves that the old search row was replaced, not joined by a second
    // one.
    EXPECT_EQ(rows("SELECT node_id,title FROM memory_fts WHERE node_id='" + id + "'"),
        std::vector<std::string> { id + "|Write more tests" });
    EXPECT_EQ(rows("SELECT fresh,updated_at FROM graph_nodes WHERE id='" + id + "'"),
        std::vector<std::string> { "1|5000" });
    // t2 is gone with its node, its row and the edge that ended at it; the recorded note stays.
    EXPECT_EQ(rows("SELECT count(*) FROM graph_edges"), std::vector<std::string> { "0" });
    EXPECT_EQ(rows("SELECT count(*) FROM memory_fts"), std::vector<std::string> { "2" });
    EXPECT_EQ(rows("SELECT title FROM memory_notes ORDER BY title"),
        (std::vector<std::string> { "Recorded", "Write more tests" }));

    // An empty list is a valid state to mirror: it removes the remaining mirrored note of the kind
    // and leaves the recorded one.
    auto emptied = manager.sync_external_notes("kanban_task", {});
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(emptied->empty());
    EXPECT_EQ(rows("SELECT title FROM memory_notes"), std::vector<std::string> { "Recorded" });
}

TEST_F(ExternalNotes, SyncFailedPartWayChangesNothing)
{
    auto manager = open_manager();
    ASSERT_TRUE(manager.sync_external_notes("kanban_task",
        { { "t1", "One", "b", std::nullopt }, { "t2", "Two", "b", std::nullopt } }));
    // The trigger makes the failure happen during the writes, after validation has passed.
    // RAISE(ABORT) undoes only the statement that hit it, so earlier changes, such as the new
    // title of t1, vanish only if the whole sync is rolled back.
    exec("CREATE TRIGGER no_three BEFORE INSERT ON memory_notes WHEN NEW.external_id='t3' "
         "BEGIN SELECT RAISE(ABORT,'no three'); END");
    const auto before = dump();
    auto failed = manager.sync_external_notes("kanban_task",
        { { "t1", "One again", "c", std::nullopt }, { "t3", "Three", "b", std::nullopt } });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no three");
    EXPECT_EQ(dump(), before);
}

// Syncs 200 tasks twice (created, then retitled) into an index of `rows` full-text rows.
std::uint64_t sync_steps(const std::filesystem::path& folder, int fts_rows)
{
    // The size is part of both names, so two calls under one folder get separate spaces and
    // databases.
    const auto root = folder / ("space-" + std::to_string(fts_rows));
    std::filesystem::create_directories(root);
    const auto db_path = folder / ("memory-" + std::to_string(fts_rows) + ".sqlite");
    auto manager = memory::MemoryManager::open(memory::MemoryConfig("space", root, db_path));
    EXPECT_TRUE(manager);
    {
        // The index is filled and this connection closed before counting starts, so the cost of
        // filling is not measured.
        auto db = memory::database::open(db_path);
        // Row 100, for example, gets the body "function f100() { return 3; }", as 100 % 97 is 3.
        // The closing 'optimize' merges the index segments, so the two sizes are not compared with
        // different amounts of merging left over.
        EXPECT_TRUE(db && memory::sql::exec(*db,
            "BEGIN; INSERT INTO memory_fts(node_id,title,body,path) SELECT 'node'||value,'file'||value||'.ts',"
            "'function f'||value||'() { return '||(value%97)||'; }','src/file'||value||'.ts' FROM "
            + memory_test::series(fts_rows) + "; COMMIT; INSERT INTO memory_fts(memory_fts) VALUES('optimize');"));
    }
    std::vector<ExternalMemoryNote> tasks;
    for (int i = 0; i < 200; ++i)
        tasks.push_back({ "task-" + std::to_string(i), "Task " + std::to_string(i), "Do thing " + std::to_string(i),
            std::nullopt });
    // The counter attaches only to connections opened from here on, so it relies on the manager
    // opening one during a sync; the caller checks that the count is above zero.
    memory_test::VmStepCounter::start();
    EXPECT_TRUE(manager->sync_external_notes("kanban_task", tasks));
    for (auto& task : tasks)
        task.title += " (renamed)";
    // The second sync thus covers 199 renames and one removal, after the 200 creations of the
    // first.
    tasks.pop_back();
    EXPECT_TRUE(manager->sync_external_notes("kanban_task", tasks));
    return memory_test::VmStepCounter::stop();
}

TEST_F(ExternalNotes, SyncCostDoesNotGrowWithTheIndex)
{
    const std::uint64_t small = sync_steps(temp.path, 10000);
    const std::uint64_t large = sync_steps(temp.path, 100000);
    // Without this, a counter that never attached would pass the comparison below as 0 <= 0.
    ASSERT_GT(small, 0u);
    // Ten times the rows may cost at most a tenth more steps: 1000000 steps at the small size
    // allow 1100000 at the large one. Scanning the index for each task would go far beyond that.
    EXPECT_LE(static_cast<double>(large), 1.1 * static_cast<double>(small)) << small << " " << large;
}

using Graph = MemoryFixture;

TEST_F(Graph, LatestNodesOrSearchHitsWithTheEdgesAmongThem)
{
    auto manager = open_manager();
    {
        auto db = connect();
        ASSERT_TRUE(memory::sql::exec(db, "INSERT INTO files VALUES('f1','src/a.ts','typescript','h',1,1,1,'x')"));
        // The last argument is the update time; 30, 20 and 10 fix the order f1, m1, m2 for the
        // unsearched graph.
        ASSERT_TRUE(memory::graph::node(db, "f1", "file", "src/a.ts", std::string("f1"), 30));
        ASSERT_TRUE(memory::graph::node(db, "m1", "module", "react", std::nullopt, 20));
        ASSERT_TRUE(memory::graph::node(db, "m2", "module", "zebra", std::nullopt, 10));
        // Edges come after their nodes, because an edge to an absent node fails on the foreign
        // key.
        ASSERT_TRUE(memory::graph::edge(db, "f1", "m1", "imports", 30));
        ASSERT_TRUE(memory::graph::edge(db, "f1", "m2", "imports", 30));
        // f1 matches "zebra" through its body alone, and m1 gets no search row, so a search can
        // find f1 and m2 but not m1.
        ASSERT_TRUE(memory::fts::replace_row(db, "f1", "src/a.ts", "zebra crossing", "src/a.ts"));
        ASSERT_TRUE(memory::fts::replace_row(db, "m2", "zebra", "zebra", std::nullopt));
    }
    // A limit of 0 is raised to 1 and yields the newest node. It has no edges, since both ends
    // must be among the returned nodes.
    auto one = manager.graph(std::nullopt, 0);
    ASSERT_TRUE(one) << one.error();
    ASSERT_EQ(one->nodes.size(), 1u);
    EXPECT_EQ(memory::to_json(one->nodes[0]).dump(),
        Json({ { "id", "f1" }, { "kind", "file" }, { "title", "src/a.ts" }, { "path", "src/a.ts" }, { "fresh", true },
                 { "updatedAt", 30 } })
            .dump());
    EXPECT_TRUE(one->edges.empty());

    auto two = manager.graph(std::nullopt, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->nodes.size(), 2u);
    // f1 and m1 are returned, so the edge to m2 is dropped.
    ASSERT_EQ(two->edges.size(), 1u);
    EXPECT_EQ(memory::to_json(two->edges[0]).dump(),
        Json({ { "id", memory::graph::stable_id({ "f1", "m1", "imports" }) }, { "sourceId", "f1" }, { "targetId", "m1" },
                 { "kind", "imports" }, { "fresh", true } })
            .dump());

    auto found = manager.graph(std::string("zebra"), 300);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->nodes.size(), 2u);
    ASSERT_EQ(found->edges.size(), 1u);
    EXPECT_EQ(found->edges[0].target_id, "m2");

    // A query of single letters finds nothing; it neither fails nor falls back to the latest
    // nodes.
    auto letters = manager.graph(std::string("a b c"), 10);
    ASSERT_TRUE(letters);
    EXPECT_TRUE(letters->nodes.empty() && letters->edges.empty());
    EXPECT_EQ(memory::to_json(*letters).dump(), R"({"nodes":[],"edges":[]})");
}

TEST_F(Graph, LimitsAre500WithoutAQueryAnd100WithOne)
{
    auto manager = open_manager();
    exec("INSERT INTO graph_nodes(id,kind,title,updated_at) SELECT 'n'||value,'note','zebra',value "
         "FROM " + memory_test::series(600));
    {
        auto db = connect();
        // Only 150 of the 600 nodes become searchable, which is still more than the cap on search
        // results.
        for (int i = 1; i <= 150; ++i)
            ASSERT_TRUE(memory::fts::replace_row(db, "n" + std::to_string(i), "zebra", "zebra", std::nullopt));
    }
    auto latest = manager.graph(std::nullopt, 1000);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->nodes.size(), 500u);
    // Both the 300 asked for and the 150 matches exceed 100, so the size below can only come from
    // the cap.
    auto searched = manager.graph(std::string("zebra"), 300);
    ASSERT_TRUE(searched);
    EXPECT_EQ(searched->nodes.size(), 100u);
}

} // namespace
