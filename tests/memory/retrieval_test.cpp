#include "memory/retrieval.h"

#include "core/text.h"
#include "memory/memory_fixture.h"

#include <gtest/gtest.h>

namespace {

namespace retrieval = memory::retrieval;
using memory_test::MemoryFixture;

TEST(Retrieval, TokenizerKeepsPiecesOfTwoBytesOrMore)
{
    struct Case {
        std::string query;
        std::optional<std::string> expression;
    };
    const Case cases[] = {
        { "a b c", std::nullopt },
        { "", std::nullopt },
        { "  \t ", std::nullopt },
        { "é", "\"é\"" },
        { "parse-file utils x", "\"parse\" OR \"file\" OR \"utils\"" },
        { "foo-bar.baz", "\"foo\" OR \"bar\" OR \"baz\"" },
        { "snake_case", "\"snake_case\"" },
        { "x2 42 ④④", "\"x2\" OR \"42\" OR \"④④\"" },
        { "\"quoted\" NEAR(a b) OR* -x ^start", "\"quoted\" OR \"NEAR\" OR \"OR\" OR \"start\"" },
        { "one two one", "\"one\" OR \"two\" OR \"one\"" },
        { "w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20",
            "\"w01\" OR \"w02\" OR \"w03\" OR \"w04\" OR \"w05\" OR \"w06\" OR \"w07\" OR \"w08\" OR \"w09\" OR \"w10\" OR "
            "\"w11\" OR \"w12\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(retrieval::match_expression(c.query), c.expression);
    }
}

using Search = MemoryFixture;

TEST_F(Search, WithoutTokensNeverOpensTheDatabase)
{
    auto hits = retrieval::search(db_path, "a b c", 10);
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
    EXPECT_FALSE(std::filesystem::exists(db_path.parent_path()));
}

TEST_F(Search, QueriesWithOperatorsAreSearchedAsWords)
{
    auto manager = open_manager();
    ASSERT_TRUE(manager.record_note("note", "NEAR the end", "OR and AND are words here", std::nullopt));
    for (const char* query : { "\"NEAR\" (x", "NEAR(end) AND", "title: * ^OR", "\"\"\"" }) {
        SCOPED_TRACE(query);
        auto hits = retrieval::search(db_path, query, 10);
        ASSERT_TRUE(hits) << hits.error();
    }
    auto hits = retrieval::search(db_path, "NEAR(end", 10);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 1u);
}

TEST_F(Search, LimitsAndTiesNewestFirst)
{
    auto manager = open_manager();
    {
        auto db = connect();
        for (int i = 0; i < 150; ++i) {
            const std::string id = "n" + std::to_string(i);
            ASSERT_TRUE(memory::sql::exec(db, "INSERT INTO memory_notes(id,kind,title,body,created_at) VALUES('" + id
                + "','note','zebra','stripes'," + std::to_string(100 + i) + ")"));
            ASSERT_TRUE(memory::graph::node(db, id, "note", "zebra", std::nullopt, 100 + i));
            ASSERT_TRUE(memory::fts::replace_row(db, id, "zebra", "stripes", std::nullopt));
        }
    }
    auto capped = retrieval::search(db_path, "zebra", 500);
    ASSERT_TRUE(capped) << capped.error();
    ASSERT_EQ(capped->size(), 100u);
    auto none = retrieval::search(db_path, "zebra", 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Equal ranks: the most recently updated node first, all the way down.
    auto all = manager.list_notes(std::string("note"), 500);
    ASSERT_TRUE(all);
    for (std::size_t i = 0; i < capped->size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*capped)[i].node_id, (*all)[i].id);
        EXPECT_EQ((*capped)[i].score, (*capped)[0].score);
        EXPECT_GT((*capped)[i].score, 0);
    }
}

TEST_F(Search, HitsCarryTheirNodeFileAndSymbol)
{
    auto manager = open_manager();
    {
        auto db = connect();
        ASSERT_TRUE(memory::sql::exec(db,
            "INSERT INTO files VALUES('f1','src/app.ts','typescript','h',1,1,1,'export function render() {}');"
            "INSERT INTO symbols VALUES('s1','f1','render','function',1,3,'export function render()');"));
        ASSERT_TRUE(memory::graph::node(db, "f1", "file", "src/app.ts", std::string("f1"), 5));
        ASSERT_TRUE(memory::graph::node(db, "s1", "symbol", "render", std::string("f1"), 5));
        ASSERT_TRUE(memory::fts::replace_row(db, "f1", "src/app.ts", "export function render() {}", "src/app.ts"));
        ASSERT_TRUE(memory::fts::replace_row(db, "s1", "render", "export function render()", "src/app.ts"));
        // A full-text row without a graph node is never returned.
        ASSERT_TRUE(memory::fts::replace_row(db, "orphan", "render", "render", std::nullopt));
    }
    auto note = manager.record_note("decision", "Render once", "render on change", std::string("."));
    ASSERT_TRUE(note) << note.error();
    ASSERT_TRUE(manager.mark_superseded(note->id, "f1"));

    auto hits = retrieval::search(db_path, "render", 10);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 3u);
    for (const auto& hit : *hits) {
        SCOPED_TRACE(hit.title);
        if (hit.node_id == "s1") {
            EXPECT_EQ(hit.path, "src/app.ts");
            EXPECT_EQ(hit.start_line, 1u);
            EXPECT_EQ(hit.end_line, 3u);
            EXPECT_TRUE(hit.fresh);
        } else if (hit.node_id == "f1") {
            EXPECT_EQ(hit.path, "src/app.ts");
            EXPECT_EQ(hit.start_line, std::nullopt);
        } else {
            EXPECT_EQ(hit.node_id, note->id);
            EXPECT_EQ(hit.kind, "decision");
            EXPECT_EQ(hit.path, std::nullopt);
            EXPECT_EQ(hit.start_line, std::nullopt);
            EXPECT_FALSE(hit.fresh);
        }
    }
    EXPECT_GE((*hits)[0].score, (*hits)[1].score);
    EXPECT_EQ(memory::to_json((*hits)[0]).size(), 9u);

    // A line number outside the unsigned 32-bit range cannot be read.
    exec("UPDATE symbols SET start_line=4294967296 WHERE id='s1'");
    auto unreadable = retrieval::search(db_path, "render", 10);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "Integer 4294967296 out of range at index 4");
}

// The statement of the search as one query, snippets for every match included.
std::vector<memory::SearchResult> literal_search(memory::sql::Connection& db, const std::string& query, int limit)
{
    auto statement = memory::sql::Statement::prepare(db,
        "SELECT f.node_id,n.kind,n.title,files.path,s.start_line,s.end_line,snippet(memory_fts,2,'','', ' … ',24),"
        "bm25(memory_fts),n.fresh FROM memory_fts f JOIN graph_nodes n ON n.id=f.node_id LEFT JOIN files ON "
        "files.id=n.file_id LEFT JOIN symbols s ON s.id=n.id WHERE memory_fts MATCH ?1 ORDER BY bm25(memory_fts), "
        "n.updated_at DESC LIMIT ?2");
    std::vector<memory::SearchResult> out;
    if (!statement)
        return out;
    statement->bind(1, *retrieval::match_expression(query)).bind(2, std::int64_t { limit });
    while (auto row = statement->step()) {
        if (!*row)
            break;
        out.push_back({ *statement->text(0), *statement->text(1), *statement->text(2), *statement->optional_text(3),
            *statement->optional_u32(4), *statement->optional_u32(5), *statement->text(6), -*statement->real(7),
            *statement->integer(8) != 0 });
    }
    return out;
}

TEST_F(Search, SameRowsOrderSnippetsAndScoresAsTheSingleStatement)
{
    auto manager = open_manager();
    static const char* WORDS[] = { "alpha", "beta", "gamma", "delta", "parse", "render", "index", "query", "token",
        "budget", "snippet", "graph", "node", "edge", "file", "symbol" };
    {
        auto db = connect();
        ASSERT_TRUE(memory::sql::exec(db, "BEGIN"));
        std::uint64_t seed = 7;
        auto next = [&] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<std::size_t>(seed >> 33);
        };
        for (int i = 0; i < 5000; ++i) {
            const std::string id = "n" + std::to_string(i);
            std::string body;
            const std::size_t words = 3 + next() % 60;
            for (std::size_t w = 0; w < words; ++w)
                body += std::string(WORDS[next() % 16]) + (w % 7 == 6 ? ". " : " ");
            const std::string title = WORDS[next() % 16] + std::string("_") + std::to_string(i % 50);
            // Few distinct times, so equal ranks and equal times both occur.
            ASSERT_TRUE(memory::graph::node(db, id, i % 3 ? "file" : "note", title, std::nullopt,
                static_cast<std::int64_t>(next() % 5)));
            ASSERT_TRUE(memory::fts::replace_row(db, id, title, body, i % 2 ? std::optional<std::string>("src/x.ts")
                                                                          : std::nullopt));
        }
        ASSERT_TRUE(memory::sql::exec(db, "COMMIT"));
    }
    auto db = connect();
    for (const char* query : { "alpha", "parse render", "symbol graph edge node", "budget_7", "nothing", "alpha beta gamma delta parse" }) {
        for (int limit : { 1, 37, 100 }) {
            SCOPED_TRACE(std::string(query) + " / " + std::to_string(limit));
            auto hits = retrieval::search(db_path, query, static_cast<std::uint64_t>(limit));
            ASSERT_TRUE(hits) << hits.error();
            const auto expected = literal_search(db, query, limit);
            ASSERT_EQ(hits->size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(memory::to_json((*hits)[i]).dump(), memory::to_json(expected[i]).dump()) << i;
                EXPECT_EQ((*hits)[i].score, expected[i].score);
            }
        }
    }
}

using TaskContext = MemoryFixture;

// Notes whose title is 10 bytes and whose body has two tokens (so the snippet is the whole body)
// rank equally; their times put them in the order given.
void record_equal_notes(memory::MemoryManager& manager, const std::vector<std::string>& bodies)
{
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        memory_test::fixed_time = 1000 - static_cast<std::int64_t>(i);
        const std::string title = "note-" + std::string(5, static_cast<char>('a' + i));
        ASSERT_TRUE(manager.record_note("note", title, bodies[i], std::nullopt));
    }
}

TEST_F(TaskContext, PacksHitsUnderTheBudget)
{
    auto manager = open_manager();
    record_equal_notes(manager, { "zebra " + std::string(84, 'a'), "zebra " + std::string(394, 'b'),
                                     "zebra " + std::string(794, 'c'), "zebra " + std::string(100, 'd') });
    auto packet = manager.context_for_task("zebra", 300);
    ASSERT_TRUE(packet) << packet.error();
    ASSERT_EQ(packet->results.size(), 3u);
    EXPECT_EQ(packet->results[0].snippet.size(), 90u);
    EXPECT_EQ(packet->results[1].snippet.size(), 400u);
    EXPECT_EQ(packet->results[2].snippet.size(), 688u);
    EXPECT_EQ(packet->estimated_tokens, 303u);
    EXPECT_EQ(packet->indexed_at, 0);
    EXPECT_EQ(packet->branch, std::nullopt);
    const Json json = memory::to_json(*packet);
    EXPECT_EQ(json["indexedAt"], 0);
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(json.begin().key(), "task");

    // The budget is held between 256 and 32,000.
    auto low = manager.context_for_task("zebra", 10);
    auto at_floor = manager.context_for_task("zebra", 256);
    auto high = manager.context_for_task("zebra", 100000);
    auto at_ceiling = manager.context_for_task("zebra", 32000);
    ASSERT_TRUE(low && at_floor && high && at_ceiling);
    EXPECT_EQ(memory::to_json(*low)["results"], memory::to_json(*at_floor)["results"]);
    EXPECT_EQ(memory::to_json(*high)["results"], memory::to_json(*at_ceiling)["results"]);
}

TEST_F(TaskContext, CutsSnippetsByCharactersNeverInsideOne)
{
    auto manager = open_manager();
    std::string wide;
    for (int i = 0; i < 1000; ++i)
        wide += "é";
    record_equal_notes(manager, { "zebra " + std::string(84, 'a'), "zebra " + std::string(394, 'b'), "zebra " + wide });
    exec("INSERT INTO metadata VALUES('indexed_at','12'),('branch','main')");
    auto packet = manager.context_for_task("zebra", 300);
    ASSERT_TRUE(packet) << packet.error();
    ASSERT_EQ(packet->results.size(), 3u);
    const std::string& cut = packet->results[2].snippet;
    EXPECT_TRUE(text::is_valid_utf8(cut));
    EXPECT_EQ(cut, "zebra " + wide.substr(0, 2 * 682));
    EXPECT_EQ(packet->estimated_tokens, 128u + (10 + cut.size() + 3) / 4);
    EXPECT_EQ(packet->indexed_at, 12);
    EXPECT_EQ(packet->branch, "main");
}

} // namespace
