#include "mcp/tools/kanban_board.h"
#include "mcp/tools/workspace.h"

#include "support/mcp_tools.h"
#include "sys/file.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace mcp::tools;
using namespace spaces;

mcp::ToolAnswer call(ToolScratch& scratch, const Json& arguments)
{
    return call_tool(scratch, "kanban_manage", arguments);
}

struct Board : ToolScratch {
    std::filesystem::path file = data / "kanban" / "s.json";
    Board()
    {
        spaces({ { "s", "" } });
        std::filesystem::create_directories(file.parent_path());
        write(R"({"version":3,"columns":[
            {"id":"todo","title":"To Do","extra":1,"tasks":[{"id":"k1","priority":"high","title":"One","description":""}]},
            {"id":"To do","title":"Later","tasks":[]},
            {"id":"done","title":"Done","tasks":[{"id":"k2","priority":"low","title":"Two","description":"d"}]}]})");
    }
    void write(std::string_view text) { ASSERT_TRUE(sys::replace_file(file, text)); }
    Json board() { return Json::parse(*sys::read_file(file)); }
};

TEST(KanbanTools, ColumnLookUp)
{
    const std::vector<kanban::Column> columns {
        { "c1", "Ärger", {} },
        { "review", "Review", {} },
        { "REVIEW", "x", {} },
    };
    const struct {
        const char* text;
        std::optional<std::size_t> index;
    } CASES[] = {
        { "c1", 0 },
        { "C1", std::nullopt },         // ids are exact
        { "rEvIeW", 1 },                 // titles in any ASCII case
        { "REVIEW", 1 },                 // the first match wins over a later id
        { "ärger", std::nullopt },       // non-ASCII case differs
        { "ÄRGER", 0 },
        { " Review", std::nullopt },
    };
    for (const auto& c : CASES)
        EXPECT_EQ(column_index(columns, c.text), c.index) << c.text;
}

TEST(KanbanTools, GetCreatesTheBoardAndKeepsDeclaredOrder)
{
    ToolScratch scratch;
    scratch.spaces({ { "fresh", "" } });
    const auto answer = call(scratch, { { "action", "get" } });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "{\n  \"version\": 1,\n  \"columns\": []\n}");
    EXPECT_TRUE(std::filesystem::exists(scratch.data / "kanban" / "fresh.json"));
}

TEST(KanbanTools, ChangesAreSavedSortedAndAnnounced)
{
    Board scratch;
    const Json added = answer_json(call(scratch, { { "action", "add_task" }, { "column", "to do" }, { "title", " Three " } }));
    EXPECT_EQ(added["created"]["priority"], "medium");
    EXPECT_EQ(added["created"]["description"], "");
    EXPECT_EQ(added["board"].begin().key(), "columns");
    const Json file = scratch.board();
    EXPECT_EQ(file.begin().key(), "version");
    EXPECT_EQ(file["version"], 3);
    EXPECT_FALSE(file["columns"][0].contains("extra"));
    EXPECT_EQ(file["columns"][0]["tasks"][1]["title"], "Three");
    EXPECT_EQ(std::vector<std::string>({ "id", "priority", "title", "description" }),
        [&] {
            std::vector<std::string> keys;
            for (auto it = file["columns"][0]["tasks"][1].begin(); it != file["columns"][0]["tasks"][1].end(); ++it)
                keys.push_back(it.key());
            return keys;
        }());
    auto events = scratch.taken_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second["area"], "kanban");
    EXPECT_EQ(events[0].second["data"], json::sort_keys(file));

    const Json same = answer_json(call(scratch, { { "action", "move_task" }, { "task_id", "k1" }, { "target_column", "todo" } }));
    EXPECT_EQ(same["moved"], false);
    EXPECT_EQ(same["reason"], "Task is already in that column");
    EXPECT_TRUE(scratch.taken_events().empty());
    const Json moved = answer_json(call(scratch, { { "action", "move_task" }, { "task_id", "k1" }, { "target_column", "DONE" } }));
    EXPECT_EQ(moved["moved"]["id"], "k1");
    EXPECT_EQ(scratch.board()["columns"][2]["tasks"][1]["id"], "k1");

    const Json updated = answer_json(call(scratch, { { "action", "update_task" }, { "task_id", "k2" }, { "title", " " }, { "description", " " } }));
    EXPECT_EQ(updated["updated"]["title"], "Two");
    EXPECT_EQ(updated["updated"]["description"], "");
    EXPECT_EQ(scratch.taken_events().size(), 2u);

    const auto missing = call(scratch, { { "action", "add_task" }, { "title", "x" } });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "column is required");
    EXPECT_EQ(tool_error_text(call(scratch, { { "action", "add_task" }, { "column", "nope" }, { "title", "x" } })), "Kanban column not found.");
}

TEST(KanbanTools, TheBoardIsReadBeforeTheParameters)
{
    Board scratch;
    scratch.write(R"({"version":1,"columns":[{"id":"a","title":"A","tasks":[{"id":"t","priority":"low","title":"T"}]}]})");
    EXPECT_EQ(tool_error_text(call(scratch, { { "action", "get" } })), "missing field `description`");
    EXPECT_EQ(tool_error_text(call(scratch, { { "action", "add_task" } })), "missing field `description`");
    scratch.write(R"({"version":256,"columns":[]})");
    EXPECT_EQ(tool_error_text(call(scratch, { { "action", "get" } })), "invalid value: integer `256`, expected u8");
}

TEST(KanbanTools, DeletionsAskAndForceIsCheckedFirst)
{
    Board scratch;
    EXPECT_EQ(tool_error_text(call(scratch, { { "action", "delete_column" }, { "column", "todo" } })),
        "Column is not empty. Pass force=true to delete its tasks too.");
    EXPECT_TRUE(scratch.taken_approvals().empty());
    scratch.answer = [](const ToolScratch::Approval&) { return false; };
    const auto before = scratch.board();
    EXPECT_EQ(tool_error_text(call(scratch, { { "action", "delete_column" }, { "column", "todo" }, { "force", true } })),
        "The user rejected this action");
    EXPECT_EQ(scratch.board(), before);
    EXPECT_EQ(scratch.taken_approvals().at(0).detail, "Delete 'To Do' and 1 task(s)");
    scratch.answer = [](const ToolScratch::Approval&) { return true; };
    const Json removed = answer_json(call(scratch, { { "action", "delete_column" }, { "column", "later" } }));
    EXPECT_EQ(removed["removed"]["id"], "To do");
    EXPECT_EQ(scratch.taken_approvals().at(0).detail, "Delete 'Later' and 0 task(s)");
}

TEST(KanbanTools, ADeleteWaitingForTheUserKeepsATaskAddedMeanwhile)
{
    Board scratch;
    scratch.answer = [&](const ToolScratch::Approval& asked) {
        EXPECT_EQ(asked.detail, "Delete task 'One'");
        answer_json(call(scratch, { { "action", "add_task" }, { "column", "todo" }, { "title", "New" } }));
        return true;
    };
    answer_json(call(scratch, { { "action", "delete_task" }, { "task_id", "k1" } }));
    const Json tasks = scratch.board()["columns"][0]["tasks"];
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]["title"], "New");
}

TEST(KanbanTools, CallsAtOnceEachChangeTheBoardTheOtherLeft)
{
    // Each call reads, changes and writes the board in its turn among the page's quick commands;
    // calls out of turn would write over each other's columns.
    Board scratch;
    scratch.write(R"({"version":1,"columns":[]})");
    constexpr int ROUNDS = 40;
    auto add_columns = [&] {
        for (int i = 0; i < ROUNDS; ++i) {
            const auto answer = call(scratch, { { "action", "add_column" }, { "title", "c" } });
            ASSERT_TRUE(answer && !answer->is_error);
        }
    };
    std::thread first(add_columns);
    std::thread second(add_columns);
    first.join();
    second.join();
    EXPECT_EQ(scratch.board()["columns"].size(), 2u * ROUNDS);
}

} // namespace
