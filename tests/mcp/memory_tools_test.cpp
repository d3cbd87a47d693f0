#include "mcp/tools/memory.h"

#include "mcp/tools.h"
#include "memory/memory_fixture.h"
#include "support/mcp_tools.h"
#include "support/scoped_env.h"
#include "support/shared_mapping.h"
#include "sys/process.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using mcp::memory_tools::MemorySpace;

struct Emitted {
    std::string event;
    Json payload;
};

struct MemoryTools : memory_test::MemoryFixture {
    std::vector<Emitted> emitted;
    mcp::Emit emit = [this](std::string_view event, const Json& payload) -> Result<void> {
        emitted.push_back({ std::string(event), payload });
        return {};
    };

    MemorySpace space() { return { "space-1", open_manager() }; }

    // A graph node with its full-text row, as an indexing pass leaves one.
    void add_node(const memory::sql::Connection& db, const std::string& id, const std::string& kind,
        const std::string& title, const std::string& body, std::int64_t updated_at)
    {
        ASSERT_TRUE(memory::graph::node(db, id, kind, title, std::nullopt, updated_at));
        ASSERT_TRUE(memory::fts::replace_row(db, id, title, body, std::nullopt));
    }

    static Json answer(const mcp::ToolAnswer& answer)
    {
        EXPECT_TRUE(answer.has_value());
        if (!answer)
            return nullptr;
        EXPECT_FALSE(answer->is_error) << answer->text;
        return Json::parse(answer->text);
    }

    static std::string failure(const mcp::ToolAnswer& answer)
    {
        EXPECT_TRUE(answer.has_value());
        if (!answer)
            return "protocol error: " + answer.error().message;
        EXPECT_TRUE(answer->is_error) << answer->text;
        return answer->text;
    }
};

TEST_F(MemoryTools, LimitsAreTheToolsOwn)
{
    const MemorySpace s = space();
    {
        auto db = connect();
        // Symbols are the oldest rows, so among equal ranks they come last.
        for (int i = 0; i < 30; ++i)
            add_node(db, "symbol-" + std::to_string(i), "symbol", "zebra", "stripes", 100 + i);
        for (int i = 0; i < 120; ++i)
            add_node(db, "file-" + std::to_string(i), "file", "zebra", "stripes", 1000 + i);
    }
    struct Case {
        std::string name;
        mcp::ToolAnswer (*tool)(const MemorySpace&, const mcp::MemoryQueryParams&);
        std::optional<std::uint64_t> limit;
        std::size_t count;
    };
    const Case cases[] = {
        { "search without limit", mcp::memory_tools::search, std::nullopt, 30 },
        { "search 0", mcp::memory_tools::search, 0, 0 },
        { "search 7", mcp::memory_tools::search, 7, 7 },
        { "search 500", mcp::memory_tools::search, 500, 100 },
        // 20 searched rows are all files: no symbol comes back though 30 match.
        { "symbol without limit", mcp::memory_tools::get_symbol, std::nullopt, 0 },
        { "symbol 130", mcp::memory_tools::get_symbol, 130, 0 },
        { "graph without limit", mcp::memory_tools::graph, std::nullopt, 50 },
        { "graph 0 is raised to 1", mcp::memory_tools::graph, 0, 1 },
        // 200 asked, the search behind the graph gives at most 100.
        { "graph 1000", mcp::memory_tools::graph, 1000, 100 },
        { "graph 70", mcp::memory_tools::graph, 70, 70 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json result = answer(c.tool(s, { std::nullopt, "zebra", c.limit }));
        const Json& items = result.is_array() ? result : result["nodes"];
        EXPECT_EQ(items.size(), c.count);
    }
    // Older files out of the way: now the search reaches the symbols, and only they come back.
    {
        auto db = connect();
        ASSERT_TRUE(memory::sql::exec(db, "DELETE FROM graph_nodes WHERE kind='file' AND updated_at<1110"));
        for (int i = 0; i < 110; ++i)
            ASSERT_TRUE(memory::fts::delete_rows(db, "file-" + std::to_string(i)));
    }
    const Json symbols = answer(mcp::memory_tools::get_symbol(s, { std::nullopt, "zebra", std::nullopt }));
    ASSERT_EQ(symbols.size(), 10u);
    for (const Json& hit : symbols)
        EXPECT_EQ(hit["kind"], "symbol");
    EXPECT_EQ(symbols[0]["nodeId"], "symbol-29");
    const Json hits = answer(mcp::memory_tools::search(s, { std::nullopt, "zebra", std::nullopt }));
    ASSERT_EQ(hits.size(), 30u);
    EXPECT_EQ(hits[0]["kind"], "file");
}

TEST_F(MemoryTools, BudgetIsClampedBeforeThePacking)
{
    const MemorySpace s = space();
    {
        auto db = connect();
        // 50 hits of about 250 tokens each: every budget up to 12,500 tokens cuts the packet.
        for (int i = 0; i < 50; ++i)
            add_node(db, "note-" + std::to_string(i), "note", "budget " + std::string(1000, 'x'), "budget words", 100 + i);
    }
    auto packet = [&](std::optional<std::uint64_t> budget) {
        return answer(mcp::memory_tools::context_for_task(s, { std::nullopt, "budget", budget }));
    };
    auto direct = [&](std::uint64_t budget) {
        auto packet = s.manager.context_for_task("budget", budget);
        EXPECT_TRUE(packet) << packet.error();
        return packet ? memory::to_json(*packet) : Json();
    };
    struct Case {
        std::string name;
        std::optional<std::uint64_t> given;
        std::uint64_t used;
    };
    const Case cases[] = {
        { "absent", std::nullopt, 4000 },
        { "10", 10, 256 },
        { "100000", 100000, 32000 },
        { "1000 as given", 1000, 1000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(packet(c.given), direct(c.used));
    }
    // The packets differ, so the rows above tell the budgets apart.
    EXPECT_LT(direct(256)["results"].size(), direct(1000)["results"].size());
    EXPECT_LT(direct(1000)["results"].size(), direct(4000)["results"].size());
    EXPECT_LT(direct(4000)["results"].size(), direct(32000)["results"].size());
}

TEST_F(MemoryTools, AnswersKeepRecordOrderAndSortBuiltObjects)
{
    const MemorySpace s = space();
    auto record = mcp::memory_tools::record(s, "decision", { std::nullopt, "Use WAL", "because", std::nullopt }, emit);
    ASSERT_TRUE(record && !record->is_error) << record->text;
    const Json note = Json::parse(record->text);
    std::vector<std::string> keys;
    for (auto it = note.begin(); it != note.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "externalId", "kind", "title", "body", "sourcePath", "createdAt",
                        "supersededBy" }));
    EXPECT_EQ(record->text.substr(0, 9), "{\n  \"id\":");

    auto status = mcp::memory_tools::status(s);
    ASSERT_TRUE(status && !status->is_error);
    EXPECT_EQ(status->text, memory::to_json(*s.manager.status()).dump(2));

    auto later = s.manager.record_note("decision", "Use WAL, with a busy timeout", "because", std::nullopt);
    ASSERT_TRUE(later);
    auto superseded = mcp::memory_tools::mark_superseded(s, { std::nullopt, note["id"], later->id });
    ASSERT_TRUE(superseded);
    EXPECT_EQ(superseded->text,
        "{\n  \"replacement\": \"" + later->id + "\",\n  \"superseded\": \"" + note["id"].get<std::string>() + "\"\n}");
    ASSERT_EQ(emitted.size(), 1u) << "marking a note superseded emits nothing";
    EXPECT_EQ(emitted[0].event, "memory-updated");
    EXPECT_EQ(emitted[0].payload.dump(), R"({"kind":"decision","spaceId":"space-1"})");
}

TEST_F(MemoryTools, RecordFailuresEmitNothing)
{
    const MemorySpace s = space();
    temp.write("outside.txt", "x");
    temp.write("space/inside.txt", "x");
    struct Case {
        std::string name;
        mcp::MemoryRecordParams params;
        std::string error;
    };
    const Case cases[] = {
        { "blank title", { std::nullopt, "  \t", "body", std::nullopt }, "kind, title and body are required" },
        { "empty body", { std::nullopt, "title", "", std::nullopt }, "kind, title and body are required" },
        { "climbing out", { std::nullopt, "title", "body", "../outside.txt" }, "source path is outside workspace" },
        { "missing source", { std::nullopt, "title", "body", "gone.txt" }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = failure(mcp::memory_tools::record(s, "note", c.params, emit));
        if (!c.error.empty())
            EXPECT_EQ(text, c.error);
        else
            EXPECT_FALSE(text.empty());
    }
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(failure(mcp::memory_tools::mark_superseded(s, { std::nullopt, "nope", "other" })), "memory note not found");

    // The text reaches the engine as received, padding and all.
    const Json kept = answer(mcp::memory_tools::record(s, "handoff", { std::nullopt, " padded ", "b", "inside.txt" }, emit));
    EXPECT_EQ(kept["title"], " padded ");
    EXPECT_EQ(kept["sourcePath"], "inside.txt");
}

TEST_F(MemoryTools, FailedEmissionStillAnswersTheNote)
{
    const MemorySpace s = space();
    const mcp::Emit failing = [](std::string_view, const Json&) -> Result<void> { return fail("no window"); };
    const Json note = answer(mcp::memory_tools::record(s, "note", { std::nullopt, "t", "b", std::nullopt }, failing));
    EXPECT_EQ(note["kind"], "note");
}

struct RecentChanges : MemoryTools {
    ScopedEnv env;

    void SetUp() override
    {
        MemoryTools::SetUp();
        env.set("HOME", temp.path.string());
        env.set("GIT_CONFIG_NOSYSTEM", "1");
        env.set("GIT_CEILING_DIRECTORIES", temp.path.string());
        for (const char* name : { "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL" })
            env.set(name, std::nullopt);
    }

    void git(const std::vector<std::string>& arguments)
    {
        sys::SpawnOptions options;
        options.argv = { "git", "-c", "user.name=T", "-c", "user.email=t@example.invalid" };
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.environment = sys::environment_with({ { "GIT_COMMITTER_DATE", "2026-03-04T05:06:07Z" },
            { "GIT_AUTHOR_DATE", "2026-03-04T05:06:07Z" } });
        options.cwd = root;
        auto output = sys::run_captured(options);
        ASSERT_TRUE(output && output->status.success()) << (output ? output->err : output.error());
    }

    Json changes() { return answer(mcp::memory_tools::recent_changes(space())); }
};

TEST_F(RecentChanges, OutsideGitCleanAndChanged)
{
    // Outside any repository: empty texts, the commit of the last pass.
    {
        auto db = connect();
        ASSERT_TRUE(memory::database::set_metadata(db, "commit", "abc123"));
    }
    EXPECT_EQ(changes().dump(), R"({"commits":"","indexedCommit":"abc123","workingTree":""})");

    git({ "init", "-q", "-b", "main" });
    temp.write("space/a.ts", "export function one() {}\n");
    temp.write("space/b.py", "def two():\n    pass\n");
    git({ "add", "." });
    git({ "commit", "-q", "-m", "first commit" });
    temp.write("space/b.py", "def two():\n    return 2\n");
    git({ "commit", "-q", "-am", "second: change b" });
    {
        auto db = connect();
        ASSERT_TRUE(memory::sql::exec(db, "DELETE FROM metadata WHERE key='commit'"));
    }
    const Json clean = changes();
    EXPECT_EQ(clean["workingTree"], "");
    EXPECT_EQ(clean["indexedCommit"], nullptr);

    temp.write("space/a.ts", "export function one() { return 1; }\n");
    const Json changed = changes();
    const std::string commits = changed["commits"];
    const auto line = commits.find('\n');
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(commits.find('\n', line + 1), std::string::npos);
    const std::string newest = commits.substr(0, line), oldest = commits.substr(line + 1);
    EXPECT_EQ(newest.substr(newest.find(' ')), " 2026-03-04 second: change b");
    EXPECT_EQ(oldest.substr(oldest.find(' ')), " 2026-03-04 first commit");
    EXPECT_GE(newest.find(' '), 7u);
    EXPECT_EQ(changed["workingTree"], "M a.ts");
}

// The tool is a refresh asked for: it looks at every stored file's status, which alone shows a
// write through a shared memory mapping.
TEST_F(MemoryTools, RefreshLooksAtEveryFile)
{
    temp.write("space/a.ts", "export const a = 1;\n");
    SharedMapping mapping(root / "a.ts");
    const MemorySpace s = space();
    EXPECT_EQ(answer(mcp::memory_tools::refresh(s, emit))["indexed"], 1);
    mapping.write("export const a = 7;\n");
    memory_test::fixed_time = 1005;
    EXPECT_EQ(answer(mcp::memory_tools::refresh(s, emit))["indexed"], 1);
}

TEST_F(MemoryTools, HealthMemoryKeys)
{
    auto none = mcp::memory_tools::health_memory(nullptr);
    EXPECT_EQ(none.memory, nullptr);
    EXPECT_EQ(none.latest_handoff, nullptr);

    const MemorySpace s = space();
    auto empty = mcp::memory_tools::health_memory(&s.manager);
    EXPECT_EQ(empty.memory["workspaceId"], "space-1");
    EXPECT_EQ(empty.latest_handoff, nullptr);

    ASSERT_TRUE(s.manager.record_note("handoff", "first", "b", std::nullopt));
    memory_test::fixed_time = 2000;
    ASSERT_TRUE(s.manager.record_note("handoff", "second", "b", std::nullopt));
    ASSERT_TRUE(s.manager.record_note("note", "not a handoff", "b", std::nullopt));
    auto recorded = mcp::memory_tools::health_memory(&s.manager);
    EXPECT_EQ(recorded.latest_handoff["title"], "second");

    // A status that cannot be read still leaves the handoff.
    {
        auto db = connect();
        ASSERT_TRUE(memory::sql::exec(db, "INSERT OR REPLACE INTO metadata(key,value) VALUES('branch',X'41')"));
    }
    auto broken = mcp::memory_tools::health_memory(&s.manager);
    EXPECT_EQ(broken.memory, nullptr) << broken.memory.dump();
    EXPECT_EQ(broken.latest_handoff["title"], "second");
}

} // namespace

namespace {

struct MemoryRoutes : ::testing::Test {
    ToolScratch scratch;
    fs::path folder = scratch.temp.path / "project";

    void SetUp() override
    {
        fs::create_directories(folder);
        scratch.spaces({ { "main", folder.string() }, { "bad.id", folder.string() }, { "no-folder", "" } });
    }
};

TEST_F(MemoryRoutes, SpaceResolutionAndEvents)
{
    // Without space_id the active space is used, and the event names it.
    auto handoff = call_tool(scratch, "memory_record_handoff", { { "title", "Done" }, { "body", "next" } });
    ASSERT_TRUE(handoff && !handoff->is_error) << handoff->text;
    const auto events = scratch.taken_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "memory-updated");
    EXPECT_EQ(events[0].second.dump(), R"({"kind":"handoff","spaceId":"main"})");
    EXPECT_TRUE(fs::exists(scratch.data / "memory" / "main.sqlite3"));

    struct Case {
        std::string name;
        std::optional<std::string> space_id;
        std::string error;
    };
    const Case cases[] = {
        { "unknown", "nowhere", "Workspace 'nowhere' does not exist" },
        { "trimmed before the look-up", "  nowhere ", "Workspace 'nowhere' does not exist" },
        { "an id the memory refuses", "bad.id", "Invalid workspace ID" },
        { "a space without a folder", "no-folder", "Workspace 'no-folder' has no folder" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json arguments = { { "title", "t" }, { "body", "b" } };
        if (c.space_id)
            arguments["space_id"] = *c.space_id;
        auto answer = call_tool(scratch, "memory_record_note", arguments);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->is_error);
        EXPECT_EQ(answer->text, c.error);
    }
    EXPECT_TRUE(scratch.taken_events().empty());

    // Padding around an existing id is dropped by the resolution, not by the memory.
    auto status = call_tool(scratch, "memory_status", { { "space_id", " main " } });
    ASSERT_TRUE(status && !status->is_error) << status->text;
    EXPECT_EQ(Json::parse(status->text)["workspaceId"], "main");
}

TEST_F(MemoryRoutes, HealthKeysThroughTheRegistry)
{
    auto fresh = mcp::memory_tools::health_memory(scratch.bench, "main", folder.string());
    EXPECT_TRUE(fs::exists(scratch.data / "memory" / "main.sqlite3"));
    EXPECT_EQ(fresh.memory["workspaceId"], "main");
    EXPECT_EQ(fresh.latest_handoff, nullptr);

    auto refused = mcp::memory_tools::health_memory(scratch.bench, "bad.id", folder.string());
    EXPECT_EQ(refused.memory, nullptr);
    EXPECT_EQ(refused.latest_handoff, nullptr);
}

} // namespace
