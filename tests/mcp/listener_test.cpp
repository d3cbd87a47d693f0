#include "mcp/server.h"

#include "mcp/state.h"
#include "mcp/transport.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "support/invoke.h"
#include "support/loopback.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The status line, and " closed" when the server closed the kept-alive connection after it.
std::string request_status(std::uint16_t port, const std::string& authorization)
{
    const auto answer = post_mcp(port, authorization, true);
    return answer.status_line + (answer.closed ? " closed" : "");
}

// Lowers this process's descriptor limit for the test's lifetime.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(soft, m_saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved {};
};

class McpListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home);
        temp.write("data/mcp-enabled.dat", "true");
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
        ASSERT_TRUE(startup::setup(app));
        auto& state = app.state<mcp::McpServerState>();
        std::lock_guard lock(state.mutex);
        ASSERT_TRUE(state.runtime);
        runtime = *state.runtime;
    }

    void TearDown() override
    {
        if (runtime.task)
            runtime.task->abort();
    }

    std::string bearer() const { return "Bearer " + runtime.token; }

    // Some answer came to a request with the token, and it was no refusal of it.
    ::testing::AssertionResult answered_with_token() const
    {
        const auto status = request_status(runtime.port, bearer());
        if (status.starts_with("HTTP/1.1 ") && !status.starts_with("HTTP/1.1 401"))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "answer: \"" << status << "\"";
    }

    TempDir temp;
    std::filesystem::path home = temp.path / "home";
    ScopedEnv env { { "HOME", home.string() }, { "SHELL", "/bin/sh" } };
    shell::HeadlessApp app { temp.path / "data" };
    mcp::McpRuntime runtime;
};

} // namespace

TEST_F(McpListener, ARefusedRequestClosesItsConnection)
{
    EXPECT_EQ(request_status(runtime.port, ""), "HTTP/1.1 401 Unauthorized closed");
    EXPECT_EQ(request_status(runtime.port, "Bearer wrong"), "HTTP/1.1 401 Unauthorized closed");
    EXPECT_TRUE(answered_with_token());
}

// Past the cap on connections, with every one of them holding the token, a new request is told
// to come back (503 with Retry-After) instead of being closed unanswered; the cap stays.
TEST_F(McpListener, PastTheCapARequestIsToldToComeBack)
{
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(runtime.port)
        + "\r\nAuthorization: " + bearer() + "\r\nContent-Length: 2\r\n\r\n{}";
    // Sends the request and reads what comes back: all of it when `to_the_end`, else its head.
    const auto exchange = [&](int fd, bool to_the_end) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string response;
        char buffer[4096];
        ssize_t n = 0;
        while ((to_the_end || response.find("\r\n\r\n") == std::string::npos)
            && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            response.append(buffer, static_cast<std::size_t>(n));
        return response + (n == 0 ? "<closed>" : "");
    };
    const auto exchange_on_new_connection = [&](bool to_the_end) {
        const int fd = connect_loopback(runtime.port);
        const std::string response = fd < 0 ? "connect failed" : exchange(fd, to_the_end);
        ::close(fd);
        return response;
    };
    constexpr int CAP = 256;
    std::vector<int> held;
    for (int i = 0; i < CAP; ++i) {
        const int fd = connect_loopback(runtime.port);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        // Answered (no Content-Type: 415) and kept alive, a connection that showed the token.
        ASSERT_TRUE(exchange(fd, false).starts_with("HTTP/1.1 415 ")) << i;
    }
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const std::string refused = exchange_on_new_connection(true);
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
        EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused;
        EXPECT_NE(refused.find("\r\nConnection: close\r\n"), std::string::npos) << refused;
        EXPECT_TRUE(refused.ends_with("<closed>")) << refused;
    }
    // The connections within the cap are still served, and one that ends makes room.
    EXPECT_TRUE(exchange(held.front(), false).starts_with("HTTP/1.1 415 "));
    ::close(held.back());
    held.pop_back();
    EXPECT_TRUE(eventually([&] { return exchange_on_new_connection(false).starts_with("HTTP/1.1 415 "); }));
    for (const int fd : held)
        ::close(fd);
}

// Two thousand authorised requests at once, each on a connection of its own: every one gets an
// answer, its own or a 503 (the cap evicts connections that have not shown the token yet, and
// those are told to come back too), and none is closed unanswered.
TEST_F(McpListener, ConcurrentRequestsPastTheCapAreAllAnswered)
{
    constexpr std::size_t CALLS = 2000;
    DescriptorLimit limit(CALLS * 2 + 400);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(runtime.port)
        + "\r\nAuthorization: " + bearer() + "\r\nContent-Type: application/json\r\nAccept: application/json"
        + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    struct Call {
        int fd = -1;
        bool sent = false;
        bool ended = false;
        std::string answer;
    };
    std::vector<Call> calls(CALLS);
    for (auto& call : calls) {
        call.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(call.fd, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(runtime.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(call.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Each request goes out once its connection is up; each answer is read until the server closes.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::size_t left = CALLS;
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> polled;
        std::vector<Call*> which;
        for (auto& call : calls)
            if (!call.ended) {
                polled.push_back({ call.fd, static_cast<short>(call.sent ? POLLIN : POLLOUT), 0 });
                which.push_back(&call);
            }
        ::poll(polled.data(), polled.size(), 100);
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Call& call = *which[i];
            if (!polled[i].revents)
                continue;
            if (!call.sent) {
                call.sent = true;
                (void)::send(call.fd, request.data(), request.size(), MSG_NOSIGNAL);
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(call.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                call.answer.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                call.ended = true;
                --left;
            }
        }
    }
    EXPECT_EQ(left, 0u) << "connections still open after a minute";
    std::map<std::string, std::size_t> statuses;
    for (auto& call : calls) {
        ::close(call.fd);
        statuses[call.answer.substr(0, call.answer.find("\r\n"))] += 1;
    }
    // No session: the ping's own answer is a 400.
    for (const auto& [status, count] : statuses)
        EXPECT_TRUE(status == "HTTP/1.1 400 Bad Request" || status == "HTTP/1.1 503 Service Unavailable")
            << count << " answered \"" << status << "\"";
}

// Sixty-four clients send 4 MiB bodies at once, at the limit, declared past it or chunked past
// it, reading while they send: each gets an answer (its own, or 413), none a bare close or reset.
TEST_F(McpListener, SixtyFourFullBodiesAtOnceAreEachAnswered)
{
    constexpr std::size_t CLIENTS = 64;
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(runtime.port)
        + "\r\nAuthorization: " + bearer() + "\r\nContent-Type: application/json\r\nAccept: application/json"
        + "\r\nConnection: close\r\n";
    const std::string start = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
    const std::string end = R"("}})";
    const std::string at_limit_body = start + std::string(mcp::BODY_LIMIT - start.size() - end.size(), 'x') + end;
    std::string chunked;
    for (std::size_t sent = 0; sent <= mcp::BODY_LIMIT; sent += 65536)
        chunked += "10000\r\n" + std::string(65536, 'x') + "\r\n";
    chunked += "0\r\n\r\n";
    struct Kind {
        std::string request;
        std::string_view status;
    };
    const Kind kinds[] = {
        { head + "Content-Length: " + std::to_string(at_limit_body.size()) + "\r\n\r\n" + at_limit_body, "HTTP/1.1 400 " },
        { head + "Content-Length: " + std::to_string(mcp::BODY_LIMIT + 1) + "\r\n\r\n" + std::string(mcp::BODY_LIMIT + 1, 'x'),
            "HTTP/1.1 413 " },
        { head + "Transfer-Encoding: chunked\r\n\r\n" + chunked, "HTTP/1.1 413 " },
    };
    struct Client {
        int fd = -1;
        const Kind* kind = nullptr;
        std::size_t sent = 0;
        bool ended = false;
        std::string answer;
    };
    std::vector<Client> clients(CLIENTS);
    for (std::size_t i = 0; i < CLIENTS; ++i) {
        Client& client = clients[i];
        // Few at the limit: each is read whole and parsed.
        client.kind = &kinds[i % 8 == 0 ? 0 : 1 + i % 2];
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(client.fd, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(runtime.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::size_t left = CLIENTS;
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> polled;
        std::vector<Client*> which;
        for (auto& client : clients)
            if (!client.ended) {
                const bool sending = client.sent < client.kind->request.size();
                polled.push_back({ client.fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0 });
                which.push_back(&client);
            }
        ::poll(polled.data(), polled.size(), 100);
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Client& client = *which[i];
            if (polled[i].revents & POLLOUT) {
                const std::string& request = client.kind->request;
                const ssize_t n = ::send(client.fd, request.data() + client.sent, request.size() - client.sent, MSG_NOSIGNAL);
                if (n > 0)
                    client.sent += static_cast<std::size_t>(n);
                else if (errno != EAGAIN)
                    client.sent = request.size(); // the server stopped taking it: read what it said
                // All sent: the server need not wait out its linger for more.
                if (client.sent == request.size())
                    ::shutdown(client.fd, SHUT_WR);
            }
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    client.answer.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EAGAIN) {
                    client.ended = true;
                    --left;
                }
            }
        }
    }
    EXPECT_EQ(left, 0u) << "connections still open after two minutes";
    std::map<std::string, std::size_t> wrong;
    for (auto& client : clients) {
        ::close(client.fd);
        if (!client.answer.starts_with(client.kind->status))
            wrong[client.answer.substr(0, client.answer.find("\r\n")) + " for " + std::string(client.kind->status)] += 1;
    }
    for (const auto& [answer, count] : wrong)
        ADD_FAILURE() << count << " answered \"" << answer << "\"";
}

// Any local process may open connections. Idle ones without the token must not use up the
// app's descriptors, nor stop the listener.
TEST_F(McpListener, IdleConnectionsWithoutTheTokenStarveNothing)
{
    constexpr int IDLE = 2000;
    // Room for the idle connections' own ends and a few hundred more: without a cap the
    // listener's ends would take the rest.
    DescriptorLimit limit(IDLE + 400);
    std::vector<int> idle;
    for (int i = 0; i < IDLE; ++i) {
        const int fd = connect_loopback(runtime.port);
        if (fd < 0)
            break;
        idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), static_cast<std::size_t>(IDLE));

    // The listener still answers, also once it has taken in every idle connection.
    EXPECT_TRUE(answered_with_token());
    EXPECT_EQ(request_status(runtime.port, ""), "HTTP/1.1 401 Unauthorized closed");

    auto saved = invoke(app, "save_store", { { "key", "spaces" }, { "value", "[1]" } });
    EXPECT_TRUE(saved) << saved.error();
    const std::string file = (temp.path / "note.txt").string();
    auto written = invoke(app, "write_file", { { "path", file }, { "content", "kept" } });
    EXPECT_TRUE(written) << written.error();
    auto read = invoke(app, "read_file", { { "path", file } });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, Json("kept"));

    auto channel = std::make_shared<RecordingChannel>();
    auto created = invoke(app, "create_pty",
        { { "id", "t" }, { "rows", 24u }, { "cols", 80u }, { "onData", { { "channel", 1 } } } }, channel);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(invoke(app, "write_pty", { { "id", "t" }, { "data", "echo R$((40+2))S\n" } }));
    EXPECT_TRUE(eventually([&] { return channel->joined().find("R42S") != std::string::npos; }))
        << channel->joined();
    (void)invoke(app, "kill_pty", { { "id", "t" } });

    auto info = invoke(app, "get_mcp_server_info");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["running"], Json(true)) << info->dump();
    EXPECT_EQ((*info)["endpoint"], Json(mcp::endpoint(runtime.port))) << info->dump();
    for (const int fd : idle)
        ::close(fd);
    EXPECT_TRUE(eventually([&] { return own_children().empty(); })) << "the shell was left running";
}

