#include "mcp/tools/workspace.h"

#include "support/mcp_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace mcp::tools;
using namespace spaces;

TEST(ToolWorkspace, ResolvesTheSpace)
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
        const mcp::ToolCall call { scratch.handler, scratch.data, {} };
        const auto id = spaces::resolve_space(call.state(), c.given);
        ASSERT_EQ(id.has_value(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? *id : id.error(), c.expected) << c.name;
    }
}

TEST(ToolWorkspace, WritesAndTheirAnnouncements)
{
    ToolScratch scratch;
    scratch.spaces({ { "a", "" } });
    mcp::ToolCall call { scratch.handler, scratch.data, "a" };
    const auto no_folder = required_workdir(call);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Workspace 'a' has no working directory");
    ASSERT_TRUE(save_apps(call, {}));
    EXPECT_EQ(scratch.get(apps_key("a"))->dump(), "[]");
    const Pane tree = Pane::terminal("t1").split("t1", "v", "t2");
    ASSERT_TRUE(save_layout(call, tree, "t2", std::nullopt, "ls"));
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
