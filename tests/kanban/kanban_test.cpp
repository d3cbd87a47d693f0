#include "kanban/kanban.h"

#include "files/files.h"
#include "shell/headless.h"
#include "support/invoke.h"
#include "support/temp_dir.h"
#include "support/workbench.h"
#include "workbench/workbench.h"

#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;

namespace {

struct MirrorCall {
    std::string space_id;
    std::string text;
};

// What the memory mirror was asked to do, and what it answers.
struct Mirror {
    std::mutex mutex; // guards calls and answer
    std::vector<MirrorCall> calls;
    std::string answer; // empty: success
};

Mirror& mirror()
{
    static Mirror instance;
    return instance;
}

Result<void> recording_mirror(std::string_view space_id, std::string_view text)
{
    auto& m = mirror();
    std::lock_guard lock(m.mutex);
    m.calls.push_back({ std::string(space_id), std::string(text) });
    if (!m.answer.empty())
        return fail(m.answer);
    return {};
}

struct KanbanFixture : ::testing::Test, WorkbenchScratch {
    void SetUp() override
    {
        bench.kanban_mirror = recording_mirror;
        std::lock_guard lock(mirror().mutex);
        mirror().calls.clear();
        mirror().answer.clear();
    }

    fs::path board_file(const std::string& space_id) const { return data / "kanban" / (space_id + ".json"); }
    std::vector<MirrorCall> mirror_calls()
    {
        std::lock_guard lock(mirror().mutex);
        return mirror().calls;
    }
};

using Kanban = KanbanFixture;

} // namespace

TEST_F(Kanban, SpaceIdRuleForEveryCommand)
{
    struct Case {
        const char* id;
        bool valid;
    };
    const Case cases[] = {
        { "0f8fad5b-d9cb-469f-a165-70867728950e", true },
        { "space_1-A", true },
        { "", false },
        { "a/b", false },
        { "a.b", false },
        { "..", false },
        { "a b", false },
        { " padded", false },
        { "padded ", false },
        { "caf\xC3\xA9", false },
    };
    const char* commands[] = { "initialize_kanban_board", "load_kanban_board", "save_kanban_board",
        "delete_kanban_board" };
    for (const Case& c : cases) {
        for (const char* command : commands) {
            SCOPED_TRACE(std::string(command) + " '" + c.id + "'");
            auto answer = invoke(app, command, { { "spaceId", c.id }, { "value", "{}" } });
            if (c.valid) {
                EXPECT_TRUE(answer) << answer.error();
            } else {
                ASSERT_FALSE(answer);
                EXPECT_EQ(answer.error(), "Invalid workspace id");
            }
        }
    }
    // Only the valid ids saved, and so mirrored, anything.
    EXPECT_EQ(mirror_calls().size(), 2u);

    // A save parses the text first: bad JSON is named as such even under a bad id.
    for (const char* id : { "a/b", "" }) {
        SCOPED_TRACE(id);
        auto answer = invoke(app, "save_kanban_board", { { "spaceId", id }, { "value", "{" } });
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Invalid kanban JSON: ")) << answer.error();
    }
}

TEST_F(Kanban, FirstLoadWritesTheInitialBoard)
{
    auto loaded = invoke(app, "load_kanban_board", { { "spaceId", "fresh" } });
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, Json(R"({"version":1,"columns":[]})"));
    EXPECT_EQ(fs::file_size(board_file("fresh")), 26u);
    EXPECT_EQ(temp.read(board_file("fresh")), R"({"version":1,"columns":[]})");

    // An existing board is left as it is, whatever it holds.
    temp.write(board_file("kept"), "kept as is");
    EXPECT_TRUE(kanban::initialize_kanban_board(data, "kept"));
    EXPECT_EQ(*kanban::load_kanban_board(data, "kept"), "kept as is");
    EXPECT_TRUE(mirror_calls().empty());
}

TEST_F(Kanban, SaveChecksJsonWritesVerbatimAndMirrors)
{
    struct Case {
        const char* name;
        std::string value;
        bool valid;
    };
    const Case cases[] = {
        { "a board as the view writes it",
            "{\n  \"version\": 1,\n  \"columns\": [\n    {\n      \"id\": \"c\",\n      \"title\": \"To do\",\n"
            "      \"tasks\": []\n    }\n  ]\n}",
            true },
        { "an empty array", "[]", true },
        { "odd spacing and non-ASCII", " {\"title\" : \"caf\xC3\xA9 \xF0\x9F\x8C\xB1\"}\t", true },
        { "empty text", "", false },
        { "cut short", "{\"version\":1,", false },
        { "trailing comma", "{\"version\":1,}", false },
        { "comment", "// note\n{}", false },
        { "single quotes", "{'version':1}", false },
        { "two values", "{} {}", false },
    };
    const std::string before = R"({"version":1,"columns":[]})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kanban::save_kanban_board(data, "board", before, bench.kanban_mirror));
        const std::size_t calls_before = mirror_calls().size();
        auto saved = invoke(app, "save_kanban_board", { { "spaceId", "board" }, { "value", c.value } });
        const auto calls = mirror_calls();
        if (c.valid) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(temp.read(board_file("board")), c.value);
            ASSERT_EQ(calls.size(), calls_before + 1);
            EXPECT_EQ(calls.back().space_id, "board");
            EXPECT_EQ(calls.back().text, c.value);
        } else {
            ASSERT_FALSE(saved);
            EXPECT_TRUE(saved.error().starts_with("Invalid kanban JSON: ")) << saved.error();
            EXPECT_GT(saved.error().size(), std::string_view("Invalid kanban JSON: ").size());
            EXPECT_EQ(temp.read(board_file("board")), before);
            EXPECT_EQ(calls.size(), calls_before);
        }
    }
    // No temporary file is left beside the boards.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(data / "kanban"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> { "board.json" });
}

TEST_F(Kanban, FailedMirrorOnlyPrintsALine)
{
    {
        std::lock_guard lock(mirror().mutex);
        mirror().answer = "Workspace 'loose' has no folder";
    }
    ::testing::internal::CaptureStderr();
    auto saved = invoke(app, "save_kanban_board", { { "spaceId", "loose" }, { "value", "{}" } });
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(saved) << saved.error();
    EXPECT_EQ(temp.read(board_file("loose")), "{}");
    EXPECT_EQ(printed, "BRYMemory kanban sync skipped: Workspace 'loose' has no folder\n");
}

TEST_F(Kanban, Delete)
{
    EXPECT_TRUE(invoke(app, "delete_kanban_board", { { "spaceId", "never-had-one" } }));
    EXPECT_TRUE(fs::is_directory(data / "kanban"));

    ASSERT_TRUE(kanban::save_kanban_board(data, "gone", "[1]", bench.kanban_mirror));
    EXPECT_TRUE(invoke(app, "delete_kanban_board", { { "spaceId", "gone" } }));
    EXPECT_FALSE(fs::exists(board_file("gone")));
    // Memory notes are not touched: a delete never calls the mirror.
    EXPECT_EQ(mirror_calls().size(), 1u);
    EXPECT_EQ(*kanban::load_kanban_board(data, "gone"), R"({"version":1,"columns":[]})");
}

TEST_F(Kanban, LoadsDuringSavesAlwaysReadAWholeBoard)
{
    std::string large = R"({"version":1,"columns":[{"id":"c","title":"Backlog","tasks":[)";
    for (int i = 0; i < 4000; ++i)
        large += std::string(i ? "," : "") + R"({"id":"t)" + std::to_string(i)
            + R"(","title":"Task","description":"Some words here","priority":"low"})";
    large += "]}]}";
    const std::string small = R"({"version":1,"columns":[]})";

    ASSERT_TRUE(kanban::save_kanban_board(data, "shared", small, bench.kanban_mirror));
    std::atomic<bool> stop { false };
    std::atomic<int> failures { 0 };
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            if (!kanban::save_kanban_board(data, "shared", i % 2 ? small : large, bench.kanban_mirror))
                ++failures;
        }
        stop = true;
    });
    int loads = 0;
    while (!stop || loads == 0) {
        // Through the load, and straight from the file as another process would read it.
        for (auto text : { kanban::load_kanban_board(data, "shared"), files::read_file(board_file("shared")) }) {
            if (!text || (*text != small && *text != large))
                ++failures;
        }
        ++loads;
    }
    writer.join();
    EXPECT_EQ(failures.load(), 0);
}
