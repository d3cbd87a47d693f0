#include "mcp/server.h"

#include "mcp/body_pool.h"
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
    std::string initialize(Client& client)
    {
        const auto made = client.post(runtime.token, request(1, "initialize"));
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

// Every tools/call asks for an approval, as the risky tool actions do, and answers its outcome.
mcp::ServerOptions every_call_asks()
{
    mcp::ServerOptions options;
    options.answer = [](mcp::BrambleyardMcp& handler, const mcp::Message& message) -> Json {
        if (message.method != "tools/call")
            return mcp::answer(handler, message);
        const auto approved = handler.require_approval("Run terminal command", "sleep 1");
        return { { "jsonrpc", "2.0" }, { "id", message.id }, { "result", approved ? "approved" : approved.error() } };
    };
    return options;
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

TEST(McpServer, PingAnswersWhileSeventyApprovalsWait)
{
    Server server(every_call_asks());
    auto& broker = server.app.state<mcp::ApprovalBroker>();
    std::vector<std::string> shown;
    std::mutex shown_mutex;
    server.app.add_event_sink([&](std::string_view event, const Json& payload) {
        if (event == "mcp-approval-requested") {
            std::lock_guard lock(shown_mutex);
            shown.push_back(payload["id"]);
        }
    });

    Client first(server.runtime.port);
    const std::string session = server.initialize(first);
    constexpr int WAITING = 70;
    std::vector<std::future<Response>> calls;
    for (int i = 0; i < WAITING; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] {
            Client client(server.runtime.port);
            return client.post(server.runtime.token, request(i, "tools/call", { { "name", "git_manage" } }), session);
        }));
    // The pool runs 64 bodies at once; the other calls wait for a free thread.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(broker.mutex);
        return broker.pending.size() == mcp::BODY_THREADS;
    }, 30s));

    Client other(server.runtime.port);
    const std::string second = server.initialize(other);
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const auto pong = other.post(server.runtime.token, request(100 + i, "ping"), second);
        fastest = std::min(fastest, std::chrono::steady_clock::now() - started);
        EXPECT_EQ(Json::parse(pong.body)["result"], Json::object());
    }
    EXPECT_LT(fastest, 50ms);

    // Answering frees threads for the calls that waited; answer those too as they appear.
    std::size_t answered = 0;
    EXPECT_TRUE(eventually([&] {
        std::vector<std::string> ids;
        {
            std::lock_guard lock(shown_mutex);
            ids = shown;
        }
        for (; answered < ids.size(); ++answered)
            EXPECT_TRUE(mcp::resolve_approval(broker, ids[answered], answered % 2 == 0));
        return answered == WAITING;
    }, 30s));
    int approved = 0;
    for (auto& call : calls) {
        const auto answer = Json::parse(call.get().body)["result"];
        approved += answer == "approved";
        if (answer != "approved") {
            EXPECT_EQ(answer, "The user rejected this action");
        }
    }
    EXPECT_EQ(approved, WAITING / 2);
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
    options.answer = [finished = release->get_future().share()](mcp::BrambleyardMcp& handler,
                         const mcp::Message& message) -> Json {
        if (message.method != "tools/call")
            return mcp::answer(handler, message);
        finished.wait_for(40s);
        return { { "jsonrpc", "2.0" }, { "id", message.id }, { "result", "slow answer" } };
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
    const auto data = response.find("data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":\"slow answer\"}\n\n");
    ASSERT_NE(comment, std::string::npos) << response;
    ASSERT_NE(data, std::string::npos) << response;
    EXPECT_LT(comment, data) << response;
    EXPECT_EQ(response.find("data:"), data) << "one event only: " << response;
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

TEST(McpServer, AnAgentThatHangsUpGivesUpItsApprovals)
{
    Server server(every_call_asks());
    auto& broker = server.app.state<mcp::ApprovalBroker>();
    std::mutex mutex; // guards shown and expired
    std::vector<std::string> shown, expired;
    server.app.add_event_sink([&](std::string_view event, const Json& payload) {
        std::lock_guard lock(mutex);
        if (event == "mcp-approval-requested")
            shown.push_back(payload["id"]);
        if (event == "mcp-approval-expired")
            expired.push_back(payload["id"]);
    });
    const auto count = [&](const std::vector<std::string>& list) {
        std::lock_guard lock(mutex);
        return list.size();
    };
    Client setup(server.runtime.port);
    const std::string session = server.initialize(setup);

    // One agent waits on a JSON answer, one on an event stream, one stays.
    const std::string call = request(2, "tools/call", { { "name", "terminals_manage" } });
    std::string json_post = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.runtime.port)
        + "\r\nAuthorization: Bearer " + server.runtime.token + "\r\nMcp-Session-Id: " + session
        + "\r\nContent-Type: application/json\r\nAccept: application/json\r\nContent-Length: " + std::to_string(call.size())
        + "\r\n\r\n" + call;
    for (const std::string& text : { json_post, stream_post(server, call, session) }) {
        SCOPED_TRACE(text.substr(text.find("Accept")));
        const std::size_t before = count(expired);
        const int fd = raw_connection(server.runtime.port);
        (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        ASSERT_TRUE(eventually([&] { return count(shown) == before + 1; }, 10s));
        ::close(fd);
        ASSERT_TRUE(eventually([&] { return count(expired) == before + 1; }, 10s));
        std::lock_guard lock(mutex);
        EXPECT_EQ(expired.back(), shown.back());
        EXPECT_FALSE(mcp::resolve_approval(broker, expired.back(), true)) << "a late answer resolves nothing";
    }
    auto staying = std::async(std::launch::async, [&] {
        Client client(server.runtime.port);
        return client.post(server.runtime.token, call, session);
    });
    ASSERT_TRUE(eventually([&] { return count(shown) == 3; }, 10s));
    EXPECT_EQ(count(expired), 2u);
    std::string id;
    {
        std::lock_guard lock(mutex);
        id = shown.back();
    }
    EXPECT_TRUE(mcp::resolve_approval(broker, id, true));
    EXPECT_EQ(Json::parse(staying.get().body)["result"], "approved");
}
