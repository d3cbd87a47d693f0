#include "mcp/server.h"

#include "mcp/commands.h"
#include "mcp/protocol.h"
#include "mcp/router.h"
#include "mcp/transport.h"
#include "shell/headless.h"
#include "support/invoke.h"
#include "support/loopback.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct Response {
    int status = 0;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
};

// A loopback connection to the server, reads time out after 30 s.
int raw_connection(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout { 30, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// One kept-alive connection to the server; answers must carry a Content-Length.
class Client {
public:
    explicit Client(std::uint16_t port)
        : m_port(port)
        , m_fd(raw_connection(port))
    {
    }
    ~Client() { ::close(m_fd); }

    Response post(const std::string& token, const std::string& body, const std::string& session = {})
    {
        std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port)
            + "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\nAccept: application/json\r\n";
        if (!session.empty())
            request += "Mcp-Session-Id: " + session + "\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
        return read();
    }

private:
    Response read()
    {
        Response response;
        std::size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return response;
        std::istringstream head(m_buffer.substr(0, end));
        m_buffer.erase(0, end + 4);
        std::string line, version;
        std::getline(head, line);
        std::istringstream(line) >> version >> response.status;
        while (std::getline(head, line)) {
            const auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 2);
            if (!value.empty() && value.back() == '\r')
                value.pop_back();
            response.headers[name] = value;
        }
        const std::size_t length = std::stoul(response.headers["content-length"]);
        while (m_buffer.size() < length)
            if (!fill())
                return response;
        response.body = m_buffer.substr(0, length);
        m_buffer.erase(0, length);
        return response;
    }

    bool fill()
    {
        char chunk[4096];
        const auto n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    std::uint16_t m_port;
    int m_fd;
    std::string m_buffer;
};

std::string request(int id, std::string_view method, Json params = Json::object())
{
    return Json { { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", std::move(params) } }.dump();
}

std::string initialize_request(std::string_view version, std::string_view agent = "test-agent")
{
    return Json { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "initialize" },
        { "params", { { "protocolVersion", version }, { "clientInfo", { { "name", agent }, { "version", "1" } } } } } }
        .dump();
}

struct Server {
    explicit Server(mcp::ServerOptions options = {})
    {
        installed.emplace(app);
        auto started = mcp::start(mcp::host_of(app), std::move(options));
        EXPECT_TRUE(started) << started.error();
        runtime = *started;
    }
    ~Server() { runtime.task->abort(); }

    // A new session's id, made through initialize.
    std::string initialize(Client& client, std::string_view version = mcp::PROTOCOL_VERSION)
    {
        const auto made = client.post(runtime.token, initialize_request(version));
        EXPECT_EQ(made.status, 200);
        return made.headers.contains("mcp-session-id") ? made.headers.at("mcp-session-id") : "";
    }

    TempDir temp;
    shell::HeadlessApp app { temp.path };
    std::optional<Installed> installed;
    mcp::McpRuntime runtime;
};

// The text of a POST that asks for an event stream and closes the connection after the answer.
std::string stream_post(const Server& server, const std::string& body, const std::string& session = {})
{
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.runtime.port)
        + "\r\nAuthorization: Bearer " + server.runtime.token
        + (session.empty() ? "" : "\r\nMcp-Session-Id: " + session)
        + "\r\nContent-Type: application/json\r\nAccept: text/event-stream\r\nConnection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Every tools/call asks for an approval, as the risky tool actions do, and answers "approved"
// once the user has; `ran` counts the calls that went on.
mcp::ServerOptions every_call_asks(std::shared_ptr<std::atomic<int>> ran = std::make_shared<std::atomic<int>>(0))
{
    mcp::ServerOptions options;
    options.tool_body = [ran](mcp::BrambleyardMcp& handler, const mcp::Message&) -> mcp::ToolAnswer {
        const mcp::ToolCall call { handler, {}, {} };
        return call.ask("Run terminal command", "sleep 1", [ran](const mcp::ToolCall&) -> mcp::ToolAnswer {
            ++*ran;
            return mcp::ToolResult { "approved", false };
        });
    };
    return options;
}

// The text of a tools/call's answer.
std::string text_of(const std::string& body)
{
    const Json answer = Json::parse(body);
    return answer["result"]["content"][0]["text"];
}

// The prompts shown and withdrawn, as the page sees them.
struct Prompts {
    explicit Prompts(shell::HeadlessApp& app)
    {
        app.add_event_sink([this](std::string_view event, const Json& payload) {
            std::lock_guard lock(mutex);
            if (event == "mcp-approval-requested")
                shown.push_back(payload);
            if (event == "mcp-approval-expired")
                expired.push_back(payload);
        });
    }
    std::size_t count_shown()
    {
        std::lock_guard lock(mutex);
        return shown.size();
    }
    std::size_t count_expired()
    {
        std::lock_guard lock(mutex);
        return expired.size();
    }
    Json shown_at(std::size_t i)
    {
        std::lock_guard lock(mutex);
        return shown.at(i);
    }
    Json expired_at(std::size_t i)
    {
        std::lock_guard lock(mutex);
        return expired.at(i);
    }
    std::mutex mutex; // guards the lists
    std::vector<Json> shown, expired;
};

// A raw connection that sends one request and reads what comes, for streams.
struct Raw {
    Raw(std::uint16_t port, const std::string& text)
        : fd(raw_connection(port))
    {
        (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    ~Raw() { hang_up(); }
    // Reads until `marker` has come (true) or the server ends the connection (false).
    bool read_until(std::string_view marker)
    {
        char chunk[4096];
        while (received.find(marker) == std::string::npos) {
            const auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            received.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    void read_to_end() { read_until(std::string_view("\x01\x02 never sent")); }
    void hang_up()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd;
    std::string received;
};

std::string get_stream(const Server& server, const std::string& session, const std::string& last_event_id = {})
{
    return "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.runtime.port)
        + "\r\nAuthorization: Bearer " + server.runtime.token + "\r\nMcp-Session-Id: " + session
        + (last_event_id.empty() ? "" : "\r\nLast-Event-ID: " + last_event_id)
        + "\r\nAccept: text/event-stream\r\nConnection: close\r\n\r\n";
}

} // namespace

TEST(McpServer, SessionLifeOverOneConnection)
{
    Server server;
    Client client(server.runtime.port);
    const auto made = client.post(server.runtime.token, request(1, "initialize"));
    ASSERT_EQ(made.status, 200);
    EXPECT_EQ(made.headers.at("content-type"), "application/json");
    const std::string session = made.headers.at("mcp-session-id");
    EXPECT_EQ(session.size(), 32u);
    EXPECT_EQ(session.find(server.runtime.token.substr(0, 8)), std::string::npos);
    EXPECT_EQ(Json::parse(made.body)["result"]["serverInfo"]["name"], "brambleyard");

    EXPECT_EQ(client.post(server.runtime.token, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session).status, 202);
    const auto listed = client.post(server.runtime.token, request(2, "tools/list"), session);
    EXPECT_EQ(Json::parse(listed.body)["result"], mcp::tool_list());
    const auto called = client.post(server.runtime.token,
        request(3, "tools/call", { { "name", "kanban_manage" }, { "arguments", { { "action", "get" } } } }), session);
    EXPECT_EQ(Json::parse(called.body)["result"]["content"][0]["text"], "No active workspace. Call workspaces_list and pass space_id.");
    EXPECT_EQ(client.post(server.runtime.token, request(4, "ping")).status, 400) << "no session";
    EXPECT_EQ(client.post(server.runtime.token, request(4, "ping"), "0123").status, 404) << "unknown session";
}

// A body nested past the parser's limit is malformed: answered as a parse error before anything
// copies it (a copy recurses once per level), and the listener goes on answering.
TEST(McpServer, DeeplyNestedBodiesAreParseErrors)
{
    Server server;
    Client client(server.runtime.port);
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The message and its params object are two levels of the 256.
    const auto ping = [&](std::size_t levels) {
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + nested(levels) + "}}";
    };
    const Json parse_error = { { "jsonrpc", "2.0" }, { "id", nullptr }, { "error", { { "code", -32700 }, { "message", "Parse error" } } } };
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        { "params 200,000 deep", ping(200000) },
        { "id 1,000,000 deep", R"({"jsonrpc":"2.0","id":)" + nested(1000000) + R"(,"method":"ping"})" },
        { "one level past the limit", ping(255) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = client.post(server.runtime.token, c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(Json::parse(answer.body), parse_error) << answer.body;
    }
    // At the limit the body is read: it is refused only for naming no session.
    const auto at_limit = client.post(server.runtime.token, ping(254));
    EXPECT_EQ(at_limit.status, 400);
    EXPECT_EQ(Json::parse(at_limit.body)["error"]["message"], "Bad Request: Mcp-Session-Id header is required");
    EXPECT_FALSE(server.initialize(client).empty());
}

// Approvals that wait hold no thread: many more wait than the pool has threads, and other
// agents' calls are answered meanwhile.
TEST(McpServer, SeventyApprovalsWaitWithoutHoldingAThread)
{
    auto ran = std::make_shared<std::atomic<int>>(0);
    Server server(every_call_asks(ran));
    auto& broker = server.app.state<mcp::ApprovalBroker>();
    Prompts prompts(server.app);
    constexpr std::size_t SESSIONS = 14;
    constexpr std::size_t WAITING = SESSIONS * mcp::MAX_WAITING_PER_SESSION;
    static_assert(WAITING > mcp::BODY_THREADS * 4);
    std::vector<std::future<Response>> calls;
    for (std::size_t s = 0; s < SESSIONS; ++s) {
        Client setup(server.runtime.port);
        const std::string session = server.initialize(setup);
        for (std::size_t i = 0; i < mcp::MAX_WAITING_PER_SESSION; ++i)
            calls.push_back(std::async(std::launch::async, [&, session, i] {
                Client client(server.runtime.port);
                return client.post(server.runtime.token, request(static_cast<int>(i), "tools/call", { { "name", "git_manage" } }), session);
            }));
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(broker.mutex);
        return broker.pending.size() == WAITING;
    }, 30s));

    Client other(server.runtime.port);
    const std::string second = server.initialize(other);
    EXPECT_EQ(Json::parse(other.post(server.runtime.token, request(100, "ping"), second).body)["result"], Json::object());
    EXPECT_EQ(Json::parse(other.post(server.runtime.token, request(101, "tools/list"), second).body)["result"], mcp::tool_list());

    for (std::size_t i = 0; i < WAITING; ++i)
        EXPECT_TRUE(mcp::resolve_approval(broker, prompts.shown_at(i)["id"], i % 2 == 0));
    int approved = 0;
    for (auto& call : calls) {
        const auto text = text_of(call.get().body);
        approved += text == "approved";
        if (text != "approved") {
            EXPECT_EQ(text, "The user rejected this action");
        }
    }
    EXPECT_EQ(approved, static_cast<int>(WAITING / 2));
    EXPECT_EQ(*ran, approved);
}

// One agent that asks for more approvals than the few it may have waiting is answered at once,
// and the prompt names the asking agent; another agent's request is shown beside the flood.
TEST(McpServer, AFloodOfApprovalsIsTurnedAwayAtOnce)
{
    auto ran = std::make_shared<std::atomic<int>>(0);
    Server server(every_call_asks(ran));
    auto& broker = server.app.state<mcp::ApprovalBroker>();
    Prompts prompts(server.app);
    Client greedy_setup(server.runtime.port);
    const auto made = greedy_setup.post(server.runtime.token, initialize_request(mcp::PROTOCOL_VERSION, "greedy-cli"));
    const std::string greedy = made.headers.at("mcp-session-id");
    constexpr int FLOOD = 12;
    std::vector<std::future<Response>> flood;
    for (int i = 0; i < FLOOD; ++i)
        flood.push_back(std::async(std::launch::async, [&, i] {
            Client client(server.runtime.port);
            return client.post(server.runtime.token, request(i, "tools/call", { { "name", "terminals_manage" } }), greedy);
        }));
    // The ones past the few are answered without the user.
    ASSERT_TRUE(eventually([&] { return prompts.count_shown() == mcp::MAX_WAITING_PER_SESSION; }, 30s));
    const auto ready = [](std::future<Response>& call) { return call.wait_for(0s) == std::future_status::ready; };
    ASSERT_TRUE(eventually([&] { return std::ranges::count_if(flood, ready) == FLOOD - static_cast<int>(mcp::MAX_WAITING_PER_SESSION); }, 30s));
    std::vector<std::string> turned_away;
    std::vector<std::future<Response>> waiting;
    for (auto& call : flood)
        if (ready(call))
            turned_away.push_back(text_of(call.get().body));
        else
            waiting.push_back(std::move(call));
    for (const auto& text : turned_away)
        EXPECT_EQ(text, "Too many actions of this agent already wait for the user's approval (at most 5); wait for "
                        "their answers before asking for more");
    const Json first = prompts.shown_at(0);
    EXPECT_EQ(first["agent"], "greedy-cli");
    EXPECT_TRUE(first["session"].get<std::string>().starts_with("agent-")) << first;

    Client other(server.runtime.port);
    const std::string session = server.initialize(other);
    auto modest = std::async(std::launch::async, [&] {
        Client client(server.runtime.port);
        return client.post(server.runtime.token, request(1, "tools/call", { { "name", "terminals_manage" } }), session);
    });
    ASSERT_TRUE(eventually([&] { return prompts.count_shown() == mcp::MAX_WAITING_PER_SESSION + 1; }, 30s));
    const Json asked = prompts.shown_at(mcp::MAX_WAITING_PER_SESSION);
    EXPECT_NE(asked["session"], first["session"]);
    EXPECT_TRUE(mcp::resolve_approval(broker, asked["id"], true));
    EXPECT_EQ(text_of(modest.get().body), "approved");
    EXPECT_EQ(*ran, 1);
    for (std::size_t i = 0; i < mcp::MAX_WAITING_PER_SESSION; ++i)
        EXPECT_TRUE(mcp::resolve_approval(broker, prompts.shown_at(i)["id"], false));
    for (auto& call : waiting)
        EXPECT_EQ(text_of(call.get().body), "The user rejected this action");
}

// A call the agent cancels while it waits for the user is withdrawn: the prompt goes with the
// reason, a later approval runs nothing, and the request gets no answer.
TEST(McpServer, ACancelledCallRunsNothingOnceApproved)
{
    auto ran = std::make_shared<std::atomic<int>>(0);
    Server server(every_call_asks(ran));
    auto& broker = server.app.state<mcp::ApprovalBroker>();
    Prompts prompts(server.app);
    Client control(server.runtime.port);
    const std::string session = server.initialize(control);
    const std::string cancel = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"call-1","reason":"aborted"}})";
    const std::string call = R"({"jsonrpc":"2.0","id":"call-1","method":"tools/call","params":{"name":"terminals_manage"}})";
    const std::string json_post = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.runtime.port)
        + "\r\nAuthorization: Bearer " + server.runtime.token + "\r\nMcp-Session-Id: " + session
        + "\r\nContent-Type: application/json\r\nAccept: application/json\r\nConnection: close\r\nContent-Length: "
        + std::to_string(call.size()) + "\r\n\r\n" + call;
    struct Case {
        const char* name;
        std::string text;
        std::string_view answered; // how the request ends without a response
    };
    const Case cases[] = {
        { "event stream", stream_post(server, call, session), "\r\n0\r\n\r\n" },
        { "JSON", json_post, "HTTP/1.1 202 Accepted" },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Raw waiting(server.runtime.port, c.text);
        ASSERT_TRUE(eventually([&] { return prompts.count_shown() == i + 1; }, 30s));
        EXPECT_EQ(control.post(server.runtime.token, cancel, session).status, 202);
        ASSERT_TRUE(eventually([&] { return prompts.count_expired() == i + 1; }, 30s));
        const Json shown = prompts.shown_at(i);
        EXPECT_EQ(prompts.expired_at(i), (Json { { "id", shown["id"] }, { "reason", "cancelled" } }));
        EXPECT_FALSE(mcp::resolve_approval(broker, shown["id"], true)) << "the user's answer came too late";
        waiting.read_to_end();
        EXPECT_NE(waiting.received.find(c.answered), std::string::npos) << waiting.received;
        EXPECT_EQ(waiting.received.find("call-1"), std::string::npos) << "a response to the cancelled call: " << waiting.received;
    }
    EXPECT_EQ(*ran, 0);
    // The session goes on.
    EXPECT_EQ(Json::parse(control.post(server.runtime.token, request(9, "ping"), session).body)["result"], Json::object());
}

TEST(McpServer, AFailedListenerIsForgottenOnlyWhileItIsTheOneRecorded)
{
    Server server;
    auto& state = server.app.state<mcp::McpServerState>();
    {
        std::lock_guard lock(state.mutex);
        state.runtime = server.runtime;
    }
    mcp::forget_runtime(state, nullptr);
    {
        std::lock_guard lock(state.mutex);
        EXPECT_TRUE(state.runtime.has_value()) << "another task's failure changes nothing";
    }
    mcp::forget_runtime(state, server.runtime.task.get());
    std::lock_guard lock(state.mutex);
    EXPECT_FALSE(state.runtime.has_value());
}

TEST(McpServer, EventStreamAnswer)
{
    Server server;
    const int fd = raw_connection(server.runtime.port);
    const std::string text = stream_post(server, request(1, "initialize"));
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string response;
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
        response.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_NE(response.find("Content-Type: text/event-stream\r\n"), std::string::npos) << response;
    EXPECT_NE(response.find("data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":"), std::string::npos) << response;
    EXPECT_TRUE(response.ends_with("\r\n0\r\n\r\n")) << response;
}

TEST(McpServer, ABodyLongerThanTheIntervalKeepsItsEventStreamAlive)
{
    // The body runs until the client has seen a keep-alive comment (about 15 s), then answers.
    auto release = std::make_shared<std::promise<void>>();
    mcp::ServerOptions options;
    options.tool_body = [finished = release->get_future().share()](mcp::BrambleyardMcp&, const mcp::Message&) -> mcp::ToolAnswer {
        finished.wait_for(40s);
        return mcp::ToolResult { "slow answer", false };
    };
    Server server(std::move(options));
    Client setup(server.runtime.port);
    const std::string session = server.initialize(setup);

    const int fd = raw_connection(server.runtime.port);
    const std::string text = stream_post(server, request(2, "tools/call", { { "name", "terminals_manage" } }), session);
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string response;
    char chunk[4096];
    ssize_t n = 0;
    const auto started = std::chrono::steady_clock::now();
    while (response.find(mcp::SSE_KEEP_ALIVE) == std::string::npos && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
        response.append(chunk, static_cast<std::size_t>(n));
    const auto waited = std::chrono::steady_clock::now() - started;
    release->set_value();
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
        response.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);

    const auto comment = response.find(mcp::SSE_KEEP_ALIVE);
    const auto data = response.find("data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"slow answer\"}]");
    ASSERT_NE(comment, std::string::npos) << response;
    ASSERT_NE(data, std::string::npos) << response;
    EXPECT_LT(comment, data) << response;
    EXPECT_EQ(response.find("data: {"), data) << "one answer only: " << response;
    EXPECT_GE(waited, 14s) << "a comment before the interval passed";
    EXPECT_TRUE(response.ends_with("\r\n0\r\n\r\n")) << response;
}

// Agents registered with the endpoint's address reach it again after a restart: a start takes
// the port of the last one again, and a new one only when something else holds it.
TEST(McpServer, ThePortIsKeptAcrossRestartsAndReplacedWhenTaken)
{
    TempDir temp;
    shell::HeadlessApp app { temp.path };
    Installed installed { app };
    const auto start = [&] {
        auto started = mcp::start(mcp::host_of(app));
        EXPECT_TRUE(started) << started.error();
        return started ? *started : mcp::McpRuntime {};
    };
    const auto first = start();
    const std::uint16_t port = first.port;
    EXPECT_EQ(temp.read("mcp-port.dat"), std::to_string(port));
    EXPECT_EQ(mode_of(temp.path / "mcp-port.dat"), 0600u);
    // A connection the server closes leaves TIME_WAIT behind on the port.
    EXPECT_EQ(post_mcp(port, "", false).status_line, "HTTP/1.1 401 Unauthorized");
    first.task->abort();
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        const auto again = start();
        EXPECT_EQ(again.port, port);
        EXPECT_NE(again.token, first.token);
        EXPECT_NE(post_mcp(port, "Bearer " + again.token, false).status_line, "HTTP/1.1 401 Unauthorized");
        again.task->abort();
    }

    // Another program listens there now: a port from the system, remembered for next time.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    const auto moved = start();
    EXPECT_NE(moved.port, port);
    EXPECT_NE(moved.port, 0);
    EXPECT_EQ(temp.read("mcp-port.dat"), std::to_string(moved.port));
    moved.task->abort();
    ::close(other);

    for (const char* damaged : { "70000", "0", "12ab", "" }) {
        SCOPED_TRACE(damaged);
        temp.write("mcp-port.dat", damaged);
        const auto fresh = start();
        EXPECT_NE(fresh.port, 0);
        EXPECT_EQ(temp.read("mcp-port.dat"), std::to_string(fresh.port));
        fresh.task->abort();
    }
}

// An agent that hangs up and cannot come back for the answer gives up its approval; one whose
// stream can be resumed keeps it, and gets the answer on the stream it comes back with.
TEST(McpServer, AnAgentThatHangsUpGivesUpItsApprovalsUnlessItCanComeBack)
{
    auto ran = std::make_shared<std::atomic<int>>(0);
    Server server(every_call_asks(ran));
    auto& broker = server.app.state<mcp::ApprovalBroker>();
    Prompts prompts(server.app);
    const std::string call = request(2, "tools/call", { { "name", "terminals_manage" } });
    const auto json_post = [&](const std::string& session) {
        return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.runtime.port)
            + "\r\nAuthorization: Bearer " + server.runtime.token + "\r\nMcp-Session-Id: " + session
            + "\r\nContent-Type: application/json\r\nAccept: application/json\r\nContent-Length: " + std::to_string(call.size())
            + "\r\n\r\n" + call;
    };
    struct Case {
        const char* name;
        std::string_view version;
        bool streaming;
        bool kept;
    };
    const Case cases[] = {
        { "JSON answer", mcp::PROTOCOL_VERSION, false, false },
        { "stream of a version without resuming", "2025-06-18", true, false },
        { "stream that can be resumed", mcp::PROTOCOL_VERSION, true, true },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Client setup(server.runtime.port);
        const std::string session = server.initialize(setup, c.version);
        const std::size_t expired_before = prompts.count_expired();
        Raw first(server.runtime.port, c.streaming ? stream_post(server, call, session) : json_post(session));
        ASSERT_TRUE(eventually([&] { return prompts.count_shown() == i + 1; }, 30s));
        const std::string id = prompts.shown_at(i)["id"];
        std::string primed;
        if (c.kept) {
            // The priming event names the stream to come back to.
            ASSERT_TRUE(first.read_until("-0\nretry: 1000\ndata: \n\n")) << first.received;
            const auto at = first.received.find("id: ") + 4;
            primed = first.received.substr(at, first.received.find('\n', at) - at);
            EXPECT_TRUE(primed.ends_with("-0")) << primed;
        }
        first.hang_up();
        if (!c.kept) {
            ASSERT_TRUE(eventually([&] { return prompts.count_expired() == expired_before + 1; }, 30s));
            EXPECT_EQ(prompts.expired_at(expired_before)["id"], id);
            EXPECT_FALSE(mcp::resolve_approval(broker, id, true)) << "a late answer resolves nothing";
            continue;
        }
        // A moment for the server to see the hang-up; the approval stays.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(prompts.count_expired(), expired_before);
        Raw back(server.runtime.port, get_stream(server, session, primed));
        ASSERT_TRUE(back.read_until("text/event-stream")) << back.received;
        EXPECT_TRUE(mcp::resolve_approval(broker, id, true));
        back.read_to_end();
        const std::string stream = primed.substr(0, primed.size() - 2);
        EXPECT_NE(back.received.find("id: " + stream + "-1\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,"), std::string::npos) << back.received;
        EXPECT_NE(back.received.find("approved"), std::string::npos) << back.received;
        EXPECT_TRUE(back.received.ends_with("\r\n0\r\n\r\n")) << back.received;
        // Taken: a second return finds nothing kept, and gets the session's plain stream.
        Raw again(server.runtime.port, get_stream(server, session, stream + "-1"));
        ASSERT_TRUE(again.read_until("retry: 1000")) << again.received;
        EXPECT_EQ(again.received.find("approved"), std::string::npos);
    }
    EXPECT_EQ(*ran, 1);
}

// A GET stream opened again replaces the session's one before, which ends, at once.
TEST(McpServer, AGetStreamOpenedAgainTakesTheOldOnesPlace)
{
    Server server;
    Client setup(server.runtime.port);
    const std::string session = server.initialize(setup);
    Raw first(server.runtime.port, get_stream(server, session));
    ASSERT_TRUE(first.read_until("retry: 1000\ndata: \n\n")) << first.received;
    Raw second(server.runtime.port, get_stream(server, session));
    ASSERT_TRUE(second.read_until("retry: 1000\ndata: \n\n")) << second.received;
    EXPECT_TRUE(second.received.starts_with("HTTP/1.1 200 OK\r\n")) << second.received;
    first.read_to_end();
    EXPECT_TRUE(first.received.ends_with("\r\n0\r\n\r\n")) << "the replaced stream ended: " << first.received;
    // The client dropped the stream without a word: the next GET takes its place all the same.
    second.hang_up();
    Raw third(server.runtime.port, get_stream(server, session));
    ASSERT_TRUE(third.read_until("retry: 1000\ndata: \n\n")) << third.received;
}

// Clients that ask for big answers and never read them are cut off once they take nothing for
// the stall time; meanwhile another agent is answered as always.
TEST(McpServer, ClientsThatStopReadingAreCutOffAndCostOthersNothing)
{
    const std::string big(6 * 1024 * 1024, 'd');
    mcp::ServerOptions options;
    options.stall_timeout = 1s;
    options.tool_body = [&big](mcp::BrambleyardMcp&, const mcp::Message& message) -> mcp::ToolAnswer {
        if (message.params.value("name", "") != "git_manage")
            return mcp::ToolResult { "small", false };
        return mcp::ToolResult { big, false };
    };
    Server server(std::move(options));
    constexpr int READERS = 20;
    std::vector<std::unique_ptr<Raw>> stalled;
    for (int i = 0; i < READERS; ++i) {
        Client setup(server.runtime.port);
        const std::string session = server.initialize(setup);
        stalled.push_back(std::make_unique<Raw>(server.runtime.port,
            stream_post(server, request(i, "tools/call", { { "name", "git_manage" } }), session)));
    }
    Client other(server.runtime.port);
    const std::string session = server.initialize(other);
    for (int i = 0; i < 20; ++i) {
        const auto answer = other.post(server.runtime.token, request(100 + i, "tools/call", { { "name", "kanban_manage" } }), session);
        EXPECT_EQ(text_of(answer.body), "small");
    }
    // Each is cut off, without having read anything: reset, so it learns at once, and what it
    // left unread is gone.
    const auto reset = [](const Raw& raw) {
        pollfd polled { raw.fd, POLLIN, 0 };
        return ::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLERR | POLLHUP));
    };
    EXPECT_TRUE(eventually([&] { return std::ranges::all_of(stalled, [&](const auto& raw) { return reset(*raw); }); }, 60s));
    std::size_t cut = 0;
    for (auto& raw : stalled) {
        raw->read_to_end();
        cut += raw->received.size() < big.size();
    }
    EXPECT_EQ(cut, static_cast<std::size_t>(READERS));
}
