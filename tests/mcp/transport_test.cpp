#include "mcp/transport.h"

#include <gtest/gtest.h>

namespace {

const std::string SERVER_TOKEN(64, 'a');

} // namespace

TEST(McpTransport, BearerCheck)
{
    struct Case {
        const char* name;
        std::optional<std::string> header;
        bool admitted;
    };
    const std::string right = "Bearer " + SERVER_TOKEN;
    const Case cases[] = {
        { "no header", std::nullopt, false },
        { "empty", "", false },
        { "lower-case scheme", "bearer " + SERVER_TOKEN, false },
        { "two spaces", "Bearer  " + SERVER_TOKEN, false },
        { "one character short", right.substr(0, right.size() - 1), false },
        { "one character long", right + "a", false },
        { "last character differs", right.substr(0, right.size() - 1) + "b", false },
        // HTTP strips trailing white space on the wire; the check itself sees the whole value.
        { "trailing space", right + " ", false },
        { "tab instead of the space", "Bearer\t" + SERVER_TOKEN, false },
        { "byte 0xC3 in place of a character", right.substr(0, right.size() - 1) + "\xC3", false },
        { "scheme only", "Bearer ", false },
        { "right", right, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(mcp::bearer_matches(header, SERVER_TOKEN), c.admitted);
    }
}

TEST(McpTransport, HeadChecksInOrder)
{
    const std::string bearer = "Bearer " + SERVER_TOKEN;
    const auto head = [&](std::string_view method, std::string_view target) {
        mcp::RequestHead h;
        h.method = method;
        h.target = target;
        h.authorization = bearer;
        h.host = "127.0.0.1:4000";
        return h;
    };
    struct Case {
        const char* name;
        mcp::RequestHead head;
        int status; // 0: passes
        bool close;
    };
    auto no_token = head("POST", "/elsewhere");
    no_token.authorization.reset();
    auto foreign_host = head("POST", "/elsewhere");
    foreign_host.host = "evil.example:4000";
    auto no_host = head("POST", "/mcp");
    no_host.host.reset();
    auto foreign_origin = head("POST", "/mcp");
    foreign_origin.origin = "http://evil.example";
    auto foreign_origin_no_token = foreign_origin;
    foreign_origin_no_token.authorization.reset();
    auto local_origin = head("POST", "/mcp");
    local_origin.origin = "http://localhost:4000";
    auto big = head("POST", "/mcp");
    big.content_length = mcp::BODY_LIMIT + 1;
    auto limit = head("POST", "/mcp");
    limit.content_length = mcp::BODY_LIMIT;
    const Case cases[] = {
        { "a foreign host comes first", foreign_host, 403, true },
        { "a missing host", no_host, 403, true },
        { "a foreign origin", foreign_origin, 403, true },
        { "a foreign origin without a token", foreign_origin_no_token, 403, true },
        { "then the token", no_token, 401, true },
        { "then the path", head("PUT", "/other"), 404, false },
        { "then the method", head("PUT", "/mcp"), 405, false },
        { "then the declared length", big, 413, true },
        { "a body at the limit", limit, 0, false },
        { "a local origin", local_origin, 0, false },
        { "a query after the path", head("GET", "/mcp?x=1"), 0, false },
        { "DELETE", head("DELETE", "/mcp"), 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = mcp::check_head(c.head, SERVER_TOKEN, 4000);
        ASSERT_EQ(reply.has_value(), c.status != 0);
        if (!reply)
            continue;
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->close, c.close);
        EXPECT_EQ(reply->content_type, "text/plain; charset=utf-8");
    }
    const auto refused = mcp::check_head(no_token, SERVER_TOKEN, 4000);
    EXPECT_EQ(refused->body, "Missing or invalid bearer token");
}

TEST(McpTransport, MediaTypesWithParametersAndLists)
{
    struct Case {
        std::string_view header, type;
        bool named;
    };
    const Case cases[] = {
        { "application/json", "application/json", true },
        { "Application/JSON; charset=utf-8", "application/json", true },
        { "application/json, text/event-stream", "text/event-stream", true },
        { "text/event-stream;q=0.9 , application/json", "application/json", true },
        { "application/jsonx", "application/json", false },
        { "text/plain", "application/json", false },
        { "", "application/json", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(mcp::names_media_type(c.header, c.type), c.named);
    }
}

TEST(McpTransport, EventsAreOneCompactDataLine)
{
    const Json message = { { "jsonrpc", "2.0" }, { "id", 1 }, { "result", { { "text", "a\nb \xff" } } } };
    EXPECT_EQ(mcp::sse_event(message), "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"text\":\"a\\nb \xEF\xBF\xBD\"}}\n\n");
}
