#include "mcp/tools/workspace_state.h"

#include "support/mcp_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace mcp::tools;

Pane split_of(std::string id, Pane first, Pane second, double ratio = 0.5)
{
    Pane pane;
    pane.is_split = true;
    pane.id = std::move(id);
    pane.direction = "h";
    pane.ratio = ratio;
    pane.children = { std::move(first), std::move(second) };
    return pane;
}

TEST(PaneTree, SplitRemoveAndIds)
{
    const Pane single = Pane::terminal("t1");
    const Pane at_single = single.split("t1", "h", "t9");
    ASSERT_TRUE(at_single.is_split);
    EXPECT_TRUE(at_single.id.starts_with("split-"));
    EXPECT_EQ(at_single.direction, "h");
    EXPECT_EQ(at_single.ratio, 0.5);
    EXPECT_EQ(at_single.terminal_ids(), (std::vector<std::string> { "t1", "t9" }));

    const Pane nested = split_of("s1", split_of("s2", Pane::terminal("t1"), Pane::terminal("t2")), Pane::terminal("t3"));
    EXPECT_EQ(nested.terminal_ids(), (std::vector<std::string> { "t1", "t2", "t3" }));

    // At a split's id the whole split becomes the first half.
    const Pane at_split = nested.split("s2", "v", "t9");
    EXPECT_EQ(at_split.terminal_ids(), (std::vector<std::string> { "t1", "t2", "t9", "t3" }));
    EXPECT_EQ(to_json(at_split.children[0].children[0]), to_json(nested.children[0]));
    EXPECT_EQ(at_split.children[0].direction, "v");

    // The second subtree is searched too.
    EXPECT_EQ(nested.split("t3", "h", "t9").terminal_ids(), (std::vector<std::string> { "t1", "t2", "t3", "t9" }));
    EXPECT_EQ(to_json(nested.split("nope", "h", "t9")), to_json(nested));

    const Pane inner = split_of("s2", Pane::terminal("t2"), Pane::terminal("t3"), 0.3);
    const auto removed = split_of("s1", Pane::terminal("t1"), inner).remove("t1");
    ASSERT_TRUE(removed);
    EXPECT_EQ(to_json(*removed), to_json(inner));

    EXPECT_FALSE(single.remove("t1"));
    EXPECT_EQ(nested.remove("t2")->terminal_ids(), (std::vector<std::string> { "t1", "t3" }));
}

TEST(PaneTree, ReadsAndWritesTheStoredForm)
{
    const Json stored = Json::parse(
        R"({"type":"split","id":"s","direction":"x","ratio":0.25,"extra":1,"first":{"type":"terminal","id":"a"},"second":{"id":"b","type":"terminal"}})");
    const auto pane = parse_pane(stored);
    ASSERT_TRUE(pane) << pane.error();
    EXPECT_EQ(to_json(*pane).dump(),
        R"({"type":"split","id":"s","direction":"x","ratio":0.25,"first":{"type":"terminal","id":"a"},"second":{"type":"terminal","id":"b"}})");

    const struct {
        const char* text;
        const char* error;
    } BAD[] = {
        { R"({"type":"tab","id":"a"})", "unknown variant `tab`, expected one of `terminal`, `split`" },
        { R"({"type":"terminal"})", "missing field `id`" },
        { R"({"type":"split","id":"s","direction":"h","ratio":"1","first":{},"second":{}})",
            "invalid type: string \"1\", expected f64" },
    };
    for (const auto& bad : BAD) {
        const auto read = parse_pane(Json::parse(bad.text));
        ASSERT_FALSE(read) << bad.text;
        EXPECT_EQ(read.error(), bad.error) << bad.text;
    }
}

TEST(WorkspaceState, ResolvesTheSpace)
{
    const struct {
        const char* name;
        std::optional<std::string> given;
        std::optional<Json> active; // stored under the active key, none: missing
        bool deleted_active = false;
        std::string expected;
        bool ok;
    } CASES[] = {
        { "trimmed id", " abc ", Json("xyz"), false, "abc", true },
        { "unknown id", " nope\t", Json("abc"), false, "Workspace 'nope' does not exist", false },
        { "empty active", std::nullopt, Json(""), false, std::string(NO_ACTIVE_SPACE), false },
        { "missing active", "  ", std::nullopt, false, std::string(NO_ACTIVE_SPACE), false },
        { "numeric active", std::nullopt, Json(5), false, "invalid type: integer `5`, expected a string", false },
        { "null active", std::nullopt, Json(nullptr), false, "invalid type: null, expected a string", false },
        { "deleted active, untrimmed", std::nullopt, Json(" gone "), true, " gone ", true },
    };
    for (const auto& c : CASES) {
        ToolScratch scratch;
        scratch.spaces({ { "abc", "" }, { "xyz", "" } });
        if (c.active)
            scratch.put(ACTIVE_SPACE_KEY, *c.active);
        else
            ASSERT_TRUE(store::delete_store(scratch.data, ACTIVE_SPACE_KEY));
        const auto id = resolve_space_id(scratch.handler, c.given);
        ASSERT_EQ(id.has_value(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? *id : id.error(), c.expected) << c.name;
    }
}

TEST(WorkspaceState, SpacesAreReadStrictly)
{
    ToolScratch scratch;
    EXPECT_TRUE(spaces(scratch.handler)->empty());
    scratch.put(SPACES_KEY, Json::parse(R"([{"id":"a","name":"A","hue":1.5,"pinned":true,"workdir":null,"x":1}])"));
    auto list = spaces(scratch.handler);
    ASSERT_TRUE(list);
    EXPECT_EQ(to_json(list->at(0)).dump(),
        R"({"id":"a","name":"A","hue":1.5,"pinned":true,"defaultUrl":null,"workdir":null,"iconDataUrl":null})");
    EXPECT_EQ(required_workdir(scratch.handler, "a").error(), "Workspace 'a' has no working directory");
    scratch.put(SPACES_KEY, Json::parse(R"([{"id":"a","name":"A","hue":1,"pinned":true},{"id":"b","name":"B","hue":1}])"));
    EXPECT_EQ(spaces(scratch.handler).error(), "missing field `pinned`");
}

TEST(WorkspaceState, StoreValuesAndChanges)
{
    ToolScratch scratch;
    ASSERT_TRUE(save_store(scratch.handler, "k", "  a \"quoted\"\n"));
    EXPECT_EQ(*load_store(scratch.handler, "k"), std::optional<std::string>("  a \"quoted\"\n"));
    EXPECT_EQ(*load_store(scratch.handler, "never"), std::nullopt);
    EXPECT_EQ(load_store(scratch.handler, "bad key").error(), "Invalid store key");
    ASSERT_TRUE(delete_store(scratch.handler, "k"));
    ASSERT_TRUE(delete_store(scratch.handler, "k"));

    EXPECT_EQ(layout(scratch.handler, "a").error(), NO_LAYOUT);
    ASSERT_TRUE(save_apps(scratch.handler, "a", {}));
    EXPECT_EQ(scratch.get(apps_key("a"))->dump(), "[]");
    const Pane tree = Pane::terminal("t1").split("t1", "v", "t2");
    ASSERT_TRUE(save_layout(scratch.handler, "a", tree, "t2", std::nullopt, "ls"));
    EXPECT_EQ(*scratch.get(layout_key("a")), to_json(tree));

    const auto events = scratch.taken_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second.dump(), R"({"area":"apps","spaceId":"a","data":[]})");
    const Json& terminals = events[1].second;
    EXPECT_EQ(terminals["area"], "terminals");
    EXPECT_EQ(terminals["paneId"], "t2");
    EXPECT_EQ(terminals["command"], "ls");
    EXPECT_FALSE(terminals.contains("title"));
    // The data's keys are sorted, the payload's are not.
    EXPECT_EQ(terminals["data"].begin().key(), "direction");
    EXPECT_EQ(terminals.begin().key(), "area");
}

} // namespace
