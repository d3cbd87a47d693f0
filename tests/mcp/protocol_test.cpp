#include "mcp/protocol.h"

#include "mcp/router.h"
#include "mcp/schema.h"
#include "shell/headless.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

struct Handler {
    TempDir temp;
    shell::HeadlessApp app { temp.path };
    Installed installed { app };
    mcp::ApprovalBroker approvals;
    mcp::BrambleyardMcp mcp { app.workbench(), approvals, [](std::string_view, const Json&) -> Result<void> { return {}; } };

    Json request(std::string_view method, Json params = nullptr)
    {
        Json body = { { "jsonrpc", "2.0" }, { "id", 7 }, { "method", method } };
        if (!params.is_null())
            body["params"] = std::move(params);
        auto message = mcp::read_message(body);
        EXPECT_TRUE(message) << message.error().message;
        return mcp::answer(mcp, *message);
    }

    Json call(std::string_view tool, Json arguments = nullptr)
    {
        Json params = { { "name", tool } };
        if (!arguments.is_null())
            params["arguments"] = std::move(arguments);
        return request("tools/call", std::move(params));
    }
};

} // namespace

TEST(McpProtocol, InitializeNamesTheServerAndItsInstructions)
{
    Handler handler;
    const Json answer = handler.request("initialize",
        { { "protocolVersion", "2025-06-18" }, { "capabilities", Json::object() },
            { "clientInfo", { { "name", "test" }, { "version", "1" } } } });
    EXPECT_EQ(answer["id"], 7);
    const Json& result = answer["result"];
    EXPECT_EQ(result["protocolVersion"], "2025-06-18") << "the client's version, which the server speaks";
    EXPECT_EQ(result["capabilities"], Json::parse(R"({"tools":{}})"));
    EXPECT_EQ(result["serverInfo"], Json::parse(R"({"name":"brambleyard","version":"0.1.0"})"));
    const auto instructions = result["instructions"].get<std::string>();
    EXPECT_EQ(instructions.size(), 724u);
    EXPECT_TRUE(instructions.starts_with("Control the local brambleyard desktop application. Use workspace_health"));
    EXPECT_TRUE(instructions.ends_with("App logs are captured stdout/stderr from launchers in the Apps tab."));
    EXPECT_EQ(handler.request("ping")["result"], Json::object());
    EXPECT_EQ(handler.request("resources/list")["error"], Json::parse(R"({"code":-32601,"message":"Method not found"})"));
}

TEST(McpProtocol, ToolListIsSortedByNameWithThreeMembersEach)
{
    Handler handler;
    const Json result = handler.request("tools/list")["result"];
    EXPECT_FALSE(result.contains("nextCursor"));
    const std::vector<std::string> expected { "apps_manage", "browser_manage", "git_manage", "kanban_manage",
        "memory_context_for_task", "memory_get_symbol", "memory_graph", "memory_mark_superseded",
        "memory_recent_changes", "memory_record_decision", "memory_record_handoff", "memory_record_note",
        "memory_refresh", "memory_search", "memory_status", "terminals_manage", "workspace_health", "workspaces_list" };
    std::vector<std::string> names;
    for (const Json& tool : result["tools"]) {
        names.push_back(tool["name"]);
        EXPECT_EQ(tool.size(), 3u) << tool["name"];
        EXPECT_TRUE(tool["description"].is_string());
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(mcp::tool_router().front().name, "workspaces_list");
    EXPECT_EQ(mcp::tool_router().back().name, "terminals_manage");
}

TEST(McpProtocol, SchemaFacts)
{
    const auto schema_of = [](std::string_view name) -> const Json& { return mcp::find_tool(name)->input_schema(); };
    EXPECT_EQ(schema_of("workspaces_list"), Json::parse(R"({"type":"object","properties":{}})"));

    const Json space = schema_of("memory_status");
    EXPECT_EQ(space["$schema"], "https://json-schema.org/draft/2020-12/schema");
    EXPECT_FALSE(space.contains("required"));
    EXPECT_FALSE(space.contains("$defs"));
    EXPECT_FALSE(space.contains("title"));
    EXPECT_FALSE(space.contains("additionalProperties"));
    EXPECT_EQ(space["properties"]["space_id"],
        Json::parse(R"({"description":"Workspace ID. Defaults to the active workspace.","type":["string","null"]})"));

    const Json supersede = schema_of("memory_mark_superseded");
    EXPECT_EQ(supersede["required"], Json::parse(R"(["id","replacement_id"])"));
    EXPECT_EQ(supersede["properties"]["space_id"], Json::parse(R"({"type":["string","null"]})"));
    EXPECT_EQ(supersede["properties"]["id"]["type"], "string");

    const Json terminals = schema_of("terminals_manage");
    EXPECT_EQ(terminals["required"], Json::parse(R"(["action"])"));
    EXPECT_EQ(terminals["properties"]["action"],
        Json::parse(R"({"description":"Operation to perform.","$ref":"#/$defs/TerminalsAction"})"));
    EXPECT_EQ(terminals["properties"]["direction"]["anyOf"],
        Json::parse(R"([{"$ref":"#/$defs/SplitDirection"},{"type":"null"}])"));
    EXPECT_EQ(terminals["properties"]["submit"]["type"], Json::parse(R"(["boolean","null"])"));
    EXPECT_EQ(terminals["$defs"]["SplitDirection"], Json::parse(R"({"type":"string","enum":["right","down"]})"));

    const Json git = schema_of("git_manage");
    EXPECT_EQ(git["properties"]["action"], Json::parse(R"({"$ref":"#/$defs/GitAction"})"));
    EXPECT_EQ(git["$defs"]["GitAction"]["enum"].size(), 11u);

    EXPECT_EQ(schema_of("apps_manage")["properties"]["tail_lines"],
        Json::parse(R"({"description":"Number of final log lines to return. Defaults to 120 and is capped at 500.",
            "type":["integer","null"],"format":"uint","minimum":0})"));
    EXPECT_EQ(schema_of("memory_search")["properties"]["limit"]["description"], "Maximum results (default 30, maximum 100).");
    // Built once: the same object every time.
    EXPECT_EQ(&schema_of("memory_search"), &schema_of("memory_graph"));
}

TEST(McpProtocol, ToolCallArgumentsAndErrors)
{
    struct Case {
        const char* name;
        std::string tool;
        Json arguments;
        std::string text; // a tool result flagged as an error
    };
    const std::string bad = "failed to deserialize parameters: ";
    const Case cases[] = {
        { "no arguments", "terminals_manage", nullptr, bad + "missing field `action`" },
        { "capital variant", "git_manage", { { "action", "Status" } },
            bad + "unknown variant `Status`, expected one of `status`, `diff`, `stage`, `unstage`, `commit`, `branches`, "
                  "`create_branch`, `switch_branch`, `delete_branch`, `pull`, `push`" },
        { "variant as number", "git_manage", { { "action", 3 } },
            bad + "invalid type: integer `3`, expected enum GitAction" },
        { "two values", "terminals_manage", { { "action", "add" }, { "direction", "left" } },
            bad + "unknown variant `left`, expected `right` or `down`" },
        { "negative count", "apps_manage", { { "action", "logs" }, { "tail_lines", -5 } },
            bad + "invalid value: integer `-5`, expected u64" },
        { "fraction", "apps_manage", { { "action", "logs" }, { "tail_lines", 2.5 } },
            bad + "invalid type: floating point `2.5`, expected u64" },
        { "count as text", "memory_search", { { "query", "x" }, { "limit", "10" } },
            bad + "invalid type: string \"10\", expected u64" },
        { "flag as text", "terminals_manage", { { "action", "send_input" }, { "submit", "true" } },
            bad + "invalid type: string \"true\", expected a boolean" },
        { "text as number", "memory_record_note", { { "title", 5 }, { "body", "b" } },
            bad + "invalid type: integer `5`, expected a string" },
        { "required null", "memory_search", { { "query", nullptr } }, bad + "invalid type: null, expected a string" },
        { "wrong value before a missing field", "apps_manage", { { "tail_lines", -1 } },
            bad + "invalid value: integer `-1`, expected u64" },
        { "null optional, unknown key", "terminals_manage",
            { { "action", "list" }, { "space_id", nullptr }, { "extra", 1 }, { "tail_lines", 0 } },
            "No active workspace. Call workspaces_list and pass space_id." },
        { "zero count read", "apps_manage", { { "action", "logs" }, { "tail_lines", 0 } },
            "No active workspace. Call workspaces_list and pass space_id." },
    };
    Handler handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json answer = handler.call(c.tool, c.arguments);
        const Json expected = { { "content", { { { "type", "text" }, { "text", c.text } } } }, { "isError", true } };
        EXPECT_EQ(answer["result"], expected);
    }
    // A tool without parameters ignores whatever it is given.
    EXPECT_EQ(handler.call("workspaces_list", { { "anything", true } })["result"]["content"][0]["text"],
        "{\n  \"activeSpaceId\": null,\n  \"workspaces\": []\n}");
    EXPECT_EQ(handler.call("no_such_tool")["error"], Json::parse(R"({"code":-32602,"message":"tool not found"})"));
    EXPECT_EQ(handler.call("git_manage", Json::array())["error"]["code"], -32602);
    EXPECT_EQ(handler.request("tools/call", Json::object())["error"]["code"], -32602);
}

TEST(McpProtocol, MessageKinds)
{
    struct Case {
        const char* name;
        std::string body;
        std::optional<mcp::MessageKind> kind; // none: invalid request
    };
    const Case cases[] = {
        { "request", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", mcp::MessageKind::Request },
        { "text id", R"({"jsonrpc":"2.0","id":"a","method":"ping"})", mcp::MessageKind::Request },
        { "notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", mcp::MessageKind::Notification },
        { "response", R"({"jsonrpc":"2.0","id":3,"result":{}})", mcp::MessageKind::Response },
        { "error response", R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"x"}})", mcp::MessageKind::Response },
        { "batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", std::nullopt },
        { "no version", R"({"id":1,"method":"ping"})", std::nullopt },
        { "version 1", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", std::nullopt },
        { "null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt },
        { "fraction id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", std::nullopt },
        { "method not text", R"({"jsonrpc":"2.0","id":1,"method":5})", std::nullopt },
        { "params not structured", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":3})", std::nullopt },
        { "nothing", R"({"jsonrpc":"2.0"})", std::nullopt },
        { "text", R"("ping")", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = mcp::read_message(Json::parse(c.body));
        ASSERT_EQ(message.has_value(), c.kind.has_value());
        if (message)
            EXPECT_EQ(message->kind, *c.kind);
        else
            EXPECT_EQ(message.error().code, -32600);
    }
}
