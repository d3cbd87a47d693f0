#include "mcp/session.h"

#include <gtest/gtest.h>

#include <thread>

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

TEST(McpSession, ANewStreamReplacesTheOldAndTheLeastRecentlyUsedGoesFirst)
{
    mcp::SessionTable sessions(3);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(*sessions.create());
    int stopped_first = 0, stopped_second = 0;
    const auto first = sessions.open_stream(ids[0], [&] { ++stopped_first; });
    ASSERT_TRUE(first);
    // The client dropped the first without our noticing yet: its new GET takes over at once.
    const auto second = sessions.open_stream(ids[0], [&] { ++stopped_second; });
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(stopped_first, 1);
    sessions.close_stream(ids[0], *first); // the replaced one's own end leaves the new one be
    EXPECT_FALSE(sessions.open_stream("feed", [] {}));

    EXPECT_TRUE(sessions.touch(ids[0])); // ids[1] is now the least recently used
    const auto fourth = *sessions.create();
    EXPECT_EQ(sessions.size(), 3u);
    EXPECT_FALSE(sessions.touch(ids[1]));
    EXPECT_TRUE(sessions.touch(ids[2]));
    EXPECT_TRUE(sessions.touch(fourth));
    EXPECT_TRUE(sessions.end(ids[0]));
    EXPECT_EQ(stopped_second, 1) << "ending a session stops its stream";
    EXPECT_EQ(stopped_first, 1);
    EXPECT_FALSE(sessions.end(ids[0]));
    EXPECT_NE(fourth, ids[2]);
}

// What initialize agrees on, and the batches each version allows.
TEST(McpSession, EachVersionIsAnsweredAndKeepsItsRules)
{
    struct Case {
        const char* name;
        Json params;
        std::string_view agreed;
    };
    const Case cases[] = {
        { "newest", { { "protocolVersion", "2025-11-25" } }, "2025-11-25" },
        { "2025-06-18", { { "protocolVersion", "2025-06-18" } }, "2025-06-18" },
        { "2025-03-26", { { "protocolVersion", "2025-03-26" } }, "2025-03-26" },
        { "2024-11-05", { { "protocolVersion", "2024-11-05" } }, "2024-11-05" },
        { "unknown, older", { { "protocolVersion", "2023-01-01" } }, "2025-11-25" },
        { "unknown, newer", { { "protocolVersion", "2099-01-01" } }, "2025-11-25" },
        { "not a string", { { "protocolVersion", 20250618 } }, "2025-11-25" },
        { "none", Json::object(), "2025-11-25" },
    };
    const std::string batch = R"([{"jsonrpc":"2.0","id":"a","method":"ping"},)"
                              R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                              R"({"jsonrpc":"2.0","id":"b","method":"initialize"},)"
                              R"({"oops":1},)"
                              R"({"jsonrpc":"2.0","id":"c","method":"tools/list"}])";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::negotiated_version(c.params), c.agreed);
        mcp::SessionTable sessions;
        const std::string init = Json { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "initialize" },
            { "params", c.params } }.dump();
        const auto made = mcp::route(sessions, post(init));
        ASSERT_EQ(made.kind, mcp::Route::Kind::Request);
        EXPECT_EQ(made.version, c.agreed);
        EXPECT_EQ(sessions.info(made.session)->version, c.agreed);

        const auto next = mcp::route(sessions, post(batch, made.session));
        if (c.agreed != "2025-03-26") {
            ASSERT_EQ(next.kind, mcp::Route::Kind::Answer);
            EXPECT_EQ(next.reply.status, 400);
            EXPECT_EQ(Json::parse(next.reply.body)["error"]["message"], "Invalid Request: batches are not supported");
            continue;
        }
        ASSERT_EQ(next.kind, mcp::Route::Kind::Batch);
        ASSERT_EQ(next.requests.size(), 2u);
        EXPECT_EQ(next.requests[0].id, "a");
        EXPECT_EQ(next.requests[1].id, "c");
        // In order: the two requests to answer, initialize refused, the bad member an error.
        ASSERT_EQ(next.batch.size(), 4u);
        EXPECT_TRUE(next.batch[0].is_null());
        EXPECT_EQ(next.batch[1]["id"], "b");
        EXPECT_EQ(next.batch[1]["error"]["code"], mcp::INVALID_REQUEST);
        EXPECT_EQ(next.batch[2]["error"]["code"], mcp::INVALID_REQUEST);
        EXPECT_TRUE(next.batch[3].is_null());
        EXPECT_EQ(mcp::route(sessions, post("[]", made.session)).reply.status, 400) << "an empty batch";
        const auto only_notifications = mcp::route(sessions, post(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])", made.session));
        EXPECT_EQ(only_notifications.reply.status, 202);
    }
    EXPECT_FALSE(mcp::resumable("2025-06-18"));
    EXPECT_TRUE(mcp::resumable("2025-11-25"));
}

// A cancel names a call of its own session only; the session holds a bounded number of calls.
TEST(McpSession, CancelsFindTheirOwnCallsAndCallsAreBounded)
{
    mcp::SessionTable sessions;
    const auto mine = *sessions.create(mcp::PROTOCOL_VERSION, "agent-cli");
    const auto other = *sessions.create();
    const auto call = sessions.begin_call(mine, 7);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->agent, "agent-cli");
    EXPECT_EQ(call->session, "agent-1");
    const auto cancel = [](Json id) {
        return Json { { "jsonrpc", "2.0" }, { "method", "notifications/cancelled" },
            { "params", { { "requestId", std::move(id) }, { "reason", "aborted" } } } }.dump();
    };
    struct Case {
        const char* name;
        std::string body;
        std::string session;
        bool finds;
    };
    const Case cases[] = {
        { "its own call", cancel(7), mine, true },
        { "another session's", cancel(7), other, false },
        { "an id in flight nowhere", cancel(8), mine, false },
        { "the id as a string", cancel("7"), mine, false },
        { "no params", R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", mine, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto next = mcp::route(sessions, post(c.body, c.session));
        EXPECT_EQ(next.reply.status, 202);
        ASSERT_EQ(next.cancelled.size(), c.finds ? 1u : 0u);
        if (c.finds) {
            EXPECT_EQ(next.cancelled[0], call);
        }
    }
    sessions.end_call(mine, 7, call.get());
    EXPECT_TRUE(mcp::route(sessions, post(cancel(7), mine)).cancelled.empty()) << "a finished call";

    std::vector<std::shared_ptr<mcp::CallScope>> calls;
    for (std::size_t i = 0; i < mcp::MAX_CALLS_PER_SESSION; ++i)
        calls.push_back(sessions.begin_call(mine, static_cast<int>(i)));
    EXPECT_TRUE(std::ranges::all_of(calls, [](const auto& c) { return c != nullptr; }));
    EXPECT_FALSE(sessions.begin_call(mine, 99));
    EXPECT_TRUE(sessions.begin_call(other, 99)) << "another session's calls are its own";
    sessions.end_call(mine, 3, calls[3].get());
    EXPECT_TRUE(sessions.begin_call(mine, 99));

    // A session that ends gives up its calls.
    std::vector<mcp::CallScope*> abandoned;
    mcp::SessionTable ending(2, [&](mcp::CallScope& scope) { abandoned.push_back(&scope); });
    const auto first = *ending.create();
    const auto waiting = ending.begin_call(first, 1);
    ending.create();
    ending.create(); // pushes the first out
    EXPECT_EQ(abandoned, std::vector<mcp::CallScope*> { waiting.get() });
}

// An answer on an event stream is kept for a client that comes back naming the stream's priming
// event; naming its answer's event says the client has it.
TEST(McpSession, DeliveriesWaitForTheClientThatComesBack)
{
    mcp::SessionTable sessions;
    const auto id = *sessions.create();
    const auto other = *sessions.create();
    auto delivery = sessions.new_delivery(id);
    const std::string primed = std::to_string(delivery->stream) + "-0";
    for (const std::string& wrong : { std::string("x-0"), std::to_string(delivery->stream), std::string("-0"),
             std::to_string(delivery->stream + 1) + "-0", primed + "x" }) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(sessions.find_delivery(id, wrong));
    }
    EXPECT_FALSE(sessions.find_delivery(other, primed)) << "another session's answer";
    EXPECT_EQ(sessions.find_delivery(id, primed), delivery);

    using Told = std::vector<std::optional<std::string>>;
    const auto into = [](Told& told) {
        return [&told](mcp::Answer answer) { told.push_back(answer ? std::optional<std::string>(*answer) : std::nullopt); };
    };
    const auto text = [](std::string value) { return std::make_shared<const std::string>(std::move(value)); };
    Told first, second;
    delivery->attach(into(first));
    // The client came back on a new connection: the old writer ends without the answer.
    delivery->attach(into(second));
    EXPECT_EQ(first, Told { std::nullopt });
    delivery->settle(text("answer"));
    delivery->settle(text("again"));
    EXPECT_EQ(second, Told { "answer" });
    // Lost again: the next writer gets it at once.
    Told third;
    ASSERT_EQ(sessions.find_delivery(id, primed), delivery);
    delivery->attach(into(third));
    EXPECT_EQ(third, Told { "answer" });

    EXPECT_FALSE(sessions.find_delivery(id, std::to_string(delivery->stream) + "-1"));
    EXPECT_TRUE(delivery->done());
    EXPECT_FALSE(sessions.find_delivery(id, primed)) << "delivered, so no longer kept";
}

// Answers kept for clients that have not come back share one bound: past it the one kept
// longest gives way, and its client learns that when it comes back.
TEST(McpSession, KeptAnswersShareTheBudget)
{
    auto budget = std::make_shared<mcp::AnswerBudget>(100);
    mcp::SessionTable sessions(10, nullptr, budget);
    const auto id = *sessions.create();
    const std::string sixty(60, 'a');
    auto older = sessions.new_delivery(id, 7);
    auto newer = sessions.new_delivery(id, 8);
    older->settle(std::make_shared<const std::string>(sixty)); // no writer: kept
    EXPECT_EQ(budget->held(), 60u);
    newer->attach([](mcp::Answer) {});
    newer->detach(); // the connection went before the answer
    newer->settle(std::make_shared<const std::string>(sixty));
    EXPECT_EQ(budget->held(), 60u) << "the older one made room";

    std::optional<std::string> got;
    older->attach([&](mcp::Answer answer) { got = *answer; });
    ASSERT_TRUE(got);
    EXPECT_EQ(Json::parse(*got)["id"], 7);
    EXPECT_EQ(Json::parse(*got)["error"]["message"],
        "The answer was not taken in time and the server let it go to make room; call the tool again");
    got.reset();
    newer->attach([&](mcp::Answer answer) { got = *answer; });
    EXPECT_EQ(got, sixty);
    newer->delivered();
    EXPECT_EQ(budget->held(), 0u);
}

// The budget lets go of the holder that took nothing for longest, never the one just counted,
// and frees what a holder counted once it is done.
TEST(McpAnswerBudget, TheStalestHolderGivesWayFirst)
{
    auto budget = std::make_shared<mcp::AnswerBudget>(100);
    std::vector<std::string> evicted;
    const auto holder = [&](const char* name, std::size_t bytes) {
        return budget->hold(bytes, [&evicted, name] { evicted.push_back(name); });
    };
    auto a = holder("a", 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto b = holder("b", 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    a->progress(); // a reads: b is now the stalest
    auto c = holder("c", 40);
    EXPECT_EQ(evicted, std::vector<std::string> { "b" });
    EXPECT_EQ(budget->held(), 80u);
    b.reset(); // an evicted holder's end frees nothing twice
    EXPECT_EQ(budget->held(), 80u);
    auto big = holder("big", 500);
    EXPECT_EQ(evicted, (std::vector<std::string> { "b", "a", "c" })) << "one answer past the bound still goes out";
    EXPECT_EQ(budget->held(), 500u);
    big.reset();
    EXPECT_EQ(budget->held(), 0u);
}
