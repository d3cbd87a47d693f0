#include "mcp/session.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view INIT = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
constexpr std::string_view PING_REQUEST = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
constexpr std::string_view INITIALIZED = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
constexpr std::string_view BOTH = "application/json, text/event-stream";

mcp::Incoming post(std::string_view body, std::optional<std::string_view> session = std::nullopt,
    std::optional<std::string_view> accept = BOTH)
{
    mcp::Incoming request;
    request.method = "POST";
    request.content_type = "application/json";
    request.accept = accept;
    request.session_id = session;
    request.body = body;
    return request;
}

} // namespace

TEST(McpSession, RoutesByStatus)
{
    mcp::SessionTable sessions;
    const auto made = mcp::route(sessions, post(INIT, std::nullopt, "application/json"));
    ASSERT_EQ(made.kind, mcp::Route::Kind::Request);
    ASSERT_TRUE(made.new_session);
    EXPECT_EQ(made.mode, mcp::ReplyMode::Json);
    EXPECT_EQ(made.session.size(), 32u);
    EXPECT_EQ(made.session.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string id = made.session;

    struct Case {
        const char* name;
        mcp::Incoming request;
        int status; // 0: goes on to the request
        std::string body;
    };
    auto plain = post(PING_REQUEST, id);
    plain.content_type = "text/plain";
    auto with_charset = post(PING_REQUEST, id);
    with_charset.content_type = "application/json; charset=utf-8";
    auto old_version = post(PING_REQUEST, id);
    old_version.protocol_version = "2024-11-05";
    auto bad_version = post(PING_REQUEST, id);
    bad_version.protocol_version = "2099-01-01";
    mcp::Incoming get;
    get.method = "GET";
    get.session_id = id;
    get.accept = "text/event-stream";
    auto get_json = get;
    get_json.accept = "application/json";
    auto get_unknown = get;
    get_unknown.session_id = "feed";
    const Case cases[] = {
        { "content type", plain, 415, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Unsupported Media Type: Content-Type must be application/json"}})" },
        { "bad JSON", post("{", id), 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})" },
        { "batch", post("[]", id), 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported"}})" },
        { "not JSON-RPC", post(R"({"hello":1})", id), 400, "" },
        { "no session", post(PING_REQUEST), 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Bad Request: Mcp-Session-Id header is required"}})" },
        { "unknown session", post(PING_REQUEST, "feed"), 404, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Session not found"}})" },
        { "initialize with a session", post(INIT, id), 400, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request: initialize starts a session and names none"}})" },
        { "unsupported version", bad_version, 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Bad Request: Unsupported protocol version: 2099-01-01"}})" },
        { "accepts neither", post(PING_REQUEST, id, "text/html"), 406, "" },
        { "no accept", post(PING_REQUEST, id, std::nullopt), 406, "" },
        { "notification", post(INITIALIZED, id), 202, "" },
        { "client response", post(R"({"jsonrpc":"2.0","id":5,"result":{}})", id), 202, "" },
        { "GET wants a stream", get_json, 406, "" },
        { "GET unknown", get_unknown, 404, "" },
        { "charset allowed", with_charset, 0, "" },
        { "older version allowed", old_version, 0, "" },
        { "GET", get, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto next = mcp::route(sessions, c.request);
        if (c.status == 0) {
            EXPECT_NE(next.kind, mcp::Route::Kind::Answer);
            EXPECT_EQ(next.session, id);
            continue;
        }
        ASSERT_EQ(next.kind, mcp::Route::Kind::Answer);
        EXPECT_EQ(next.reply.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(next.reply.body, c.body);
        }
        EXPECT_EQ(next.reply.content_type, c.status == 202 ? "" : "application/json");
    }
    EXPECT_EQ(mcp::route(sessions, post(PING_REQUEST, id)).mode, mcp::ReplyMode::Stream);

    mcp::Incoming end;
    end.method = "DELETE";
    end.session_id = id;
    EXPECT_EQ(mcp::route(sessions, end).reply.status, 200);
    EXPECT_EQ(mcp::route(sessions, end).reply.status, 404);
    EXPECT_EQ(mcp::route(sessions, post(PING_REQUEST, id)).reply.status, 404);
}

TEST(McpSession, OneStreamEachAndTheLeastRecentlyUsedGoesFirst)
{
    mcp::SessionTable sessions(3);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(*sessions.create());
    int stopped = 0;
    EXPECT_TRUE(sessions.open_stream(ids[0], [&] { ++stopped; }));
    EXPECT_FALSE(sessions.open_stream(ids[0], [] {})) << "a second stream";
    sessions.close_stream(ids[0]);
    EXPECT_TRUE(sessions.open_stream(ids[0], [&] { ++stopped; }));

    EXPECT_TRUE(sessions.touch(ids[0])); // ids[1] is now the least recently used
    const auto fourth = *sessions.create();
    EXPECT_EQ(sessions.size(), 3u);
    EXPECT_FALSE(sessions.touch(ids[1]));
    EXPECT_TRUE(sessions.touch(ids[2]));
    EXPECT_TRUE(sessions.touch(fourth));
    EXPECT_TRUE(sessions.end(ids[0]));
    EXPECT_EQ(stopped, 1) << "ending a session stops its stream";
    EXPECT_FALSE(sessions.end(ids[0]));
    EXPECT_NE(fourth, ids[2]);
}
