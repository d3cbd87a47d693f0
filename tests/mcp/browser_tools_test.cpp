#include "mcp/tools/browser.h"
#include "mcp/tools/workspace.h"

#include "support/mcp_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace mcp::tools;
using namespace spaces;

Json call_json(ToolScratch& scratch, std::string_view tool, const Json& arguments, bool error = false)
{
    const auto answer = call_tool(scratch, tool, arguments);
    return error ? Json(tool_error_text(answer)) : answer_json(answer);
}

TEST(BrowserTools, NavigationRulesInOrder)
{
    const struct {
        const char* text;
        const char* address;
    } CASES[] = {
        { "https://a", "https://a" },
        { "http://x/y z", "http://x/y z" },
        { "localhost:3000/x", "http://localhost:3000/x" },
        { "127.0.0.1", "http://127.0.0.1" },
        { "foo.txt", "https://foo.txt" },
        { "two words", "https://www.google.com/search?q=two+words" },
        { "a+b", "https://www.google.com/search?q=a%2Bb" },
        { "é", "https://www.google.com/search?q=%C3%A9" },
        { "HTTP://x.y", "https://HTTP://x.y" },
        { "Localhost", "https://www.google.com/search?q=Localhost" },
        { "a-b_c~d", "https://www.google.com/search?q=a-b_c~d" },
    };
    for (const auto& c : CASES)
        EXPECT_EQ(navigation_address(c.text), c.address) << c.text;
    EXPECT_EQ(navigation_address("words", "ftp://search"), "ftp://search/search?q=words");
}

TEST(BrowserTools, NavigateStoresAndAnnounces)
{
    ToolScratch scratch;
    scratch.spaces({ { "s", "" } });
    const Json status = call_json(scratch, "browser_manage", { { "action", "status" } });
    EXPECT_EQ(status.dump(), R"({"spaceId":"s","url":null})");
    EXPECT_EQ(call_json(scratch, "browser_manage", { { "action", "back" } }).dump(), R"({"action":"back","spaceId":"s","url":null})");
    EXPECT_EQ(call_json(scratch, "browser_manage", { { "action", "navigate" }, { "url", "   " } }, true), "url is required");
    EXPECT_EQ(call_json(scratch, "browser_manage", { { "action", "navigate" } }, true), "url is required");
    const Json navigated = call_json(scratch, "browser_manage", { { "action", "navigate" }, { "url", " localhost:5173 " } });
    EXPECT_EQ(navigated["url"], "http://localhost:5173");
    EXPECT_EQ(*scratch.get("brambleyard-browser-s"), "http://localhost:5173");
    call_json(scratch, "browser_manage", { { "action", "reload" } });
    call_json(scratch, "browser_manage", { { "action", "status" } });
    const auto events = scratch.taken_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].second.dump(), R"({"area":"browser","spaceId":"s","data":{"action":"back"}})");
    EXPECT_EQ(events[1].second.dump(),
        R"({"area":"browser","spaceId":"s","data":{"action":"navigate","url":"http://localhost:5173"}})");
    EXPECT_EQ(events[2].second["data"]["action"], "reload");
}

TEST(WorkspaceTools, ListsEverySpaceWithAllKeys)
{
    ToolScratch scratch;
    scratch.spaces({ { "a", "/tmp/a" }, { "b", "" } });
    const Json listed = call_json(scratch, "workspaces_list", Json::object());
    EXPECT_EQ(listed["activeSpaceId"], "a");
    ASSERT_EQ(listed["workspaces"].size(), 2u);
    EXPECT_EQ(listed["workspaces"][1].dump(),
        R"({"defaultUrl":null,"hue":200.0,"iconDataUrl":null,"id":"b","name":"b","pinned":false,"workdir":null})");
    scratch.put(ACTIVE_SPACE_KEY, 5);
    EXPECT_EQ(call_json(scratch, "workspaces_list", Json::object())["activeSpaceId"], nullptr);
    scratch.put(SPACES_KEY, Json::object());
    EXPECT_EQ(call_json(scratch, "workspaces_list", Json::object(), true), "invalid type: map, expected a sequence");
}

} // namespace
