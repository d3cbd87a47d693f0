// The MCP HTTP listener. Requests without the bearer token are refused before anything else
// reads them; the tools themselves are not in this build yet.
#include "mcp/server.h"

#include "shell/app.h"
#include "shell/asio.h"
#include "shell/runtime.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>

namespace mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t BODY_LIMIT = 4 * 1024 * 1024;
// A new connection must send its request's header within this; any local process may connect.
constexpr auto HEADER_DEADLINE = 10s;
// A kept-alive connection that sends no new request within this is closed.
constexpr auto IDLE_TIMEOUT = 60s;
// Reading a body and writing an answer.
constexpr auto TRANSFER_DEADLINE = 30s;
// Past this many open connections the oldest one not yet known to hold the token makes room.
constexpr std::size_t MAX_CONNECTIONS = 64;
// Between failed accepts (no descriptor left, say), doubling up to the longest.
constexpr auto ACCEPT_RETRY_FIRST = 10ms;
constexpr auto ACCEPT_RETRY_LONGEST = 1s;

bool token_matches(std::string_view header, const std::string& token)
{
    const std::string expected = "Bearer " + token;
    return header.size() == expected.size() && CRYPTO_memcmp(header.data(), expected.data(), expected.size()) == 0;
}

bool authorized(const http::request_header<>& header, const std::string& token)
{
    const auto authorization = header[http::field::authorization];
    return token_matches(std::string_view(authorization.data(), authorization.size()), token);
}

// A refused request closes its connection: no second try rides on it.
http::response<http::string_body> unauthorized(unsigned version)
{
    http::response<http::string_body> response;
    response.version(version);
    response.keep_alive(false);
    response.result(http::status::unauthorized);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "Missing or invalid bearer token";
    response.prepare_payload();
    return response;
}

http::response<http::string_body> answer(const http::request<http::string_body>& request)
{
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::content_type, "application/json");
    if (request.target() != "/mcp") {
        response.result(http::status::not_found);
        response.body() = R"({"error":"Not found"})";
    } else {
        response.result(http::status::service_unavailable);
        response.body() = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"The MCP tools are not available in this build yet"}})";
    }
    response.prepare_payload();
    return response;
}

void log_line(const std::string& line)
{
    const std::string text = line + "\n";
    std::fputs(text.c_str(), stderr);
}

struct Connection {
    explicit Connection(tcp::socket socket)
        : stream(std::move(socket))
    {
    }
    void close()
    {
        closed = true;
        beast::error_code ignored;
        stream.socket().close(ignored);
    }
    beast::tcp_stream stream;
    bool trusted = false; // has sent the token
    bool closed = false;
};

class Server final : public ServerTask, public std::enable_shared_from_this<Server> {
public:
    Server(asio::io_context& io, tcp::acceptor acceptor, std::string token)
        : m_strand(asio::make_strand(io))
        , m_acceptor(std::move(acceptor))
        , m_token(std::move(token))
    {
    }

    void begin()
    {
        asio::co_spawn(m_strand, accept_loop(shared_from_this()), asio::detached);
    }

    void abort() override
    {
        asio::post(m_strand, [self = shared_from_this()] {
            beast::error_code ignored;
            self->m_acceptor.close(ignored);
            for (const auto& connection : self->m_connections)
                connection->close();
        });
    }

private:
    // Runs until the server is aborted: a failed accept only waits a little and tries again.
    static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self)
    {
        auto retry = ACCEPT_RETRY_FIRST;
        bool reported = false;
        asio::steady_timer pause(self->m_strand);
        for (;;) {
            beast::error_code error;
            // The socket and its timers run on the strand, like the rest of the server.
            tcp::socket socket
                = co_await self->m_acceptor.async_accept(self->m_strand, asio::redirect_error(asio::use_awaitable, error));
            if (!self->m_acceptor.is_open())
                co_return;
            if (error) {
                if (!reported)
                    log_line("MCP server: accepting failed, retrying: " + error.message());
                reported = true;
                pause.expires_after(retry);
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
                retry = std::min<std::chrono::milliseconds>(retry * 2, ACCEPT_RETRY_LONGEST);
                continue;
            }
            retry = ACCEPT_RETRY_FIRST;
            reported = false;
            if (!self->make_room()) {
                beast::error_code ignored;
                socket.close(ignored);
                continue;
            }
            auto connection = std::make_shared<Connection>(std::move(socket));
            self->m_connections.push_back(connection);
            asio::co_spawn(self->m_strand, serve(self, connection), asio::detached);
        }
    }

    // True when a new connection may open: below the cap, or once the oldest connection that
    // has not shown the token is closed. Connections that have are never pushed out.
    bool make_room()
    {
        std::size_t open = 0;
        for (const auto& connection : m_connections)
            open += connection->closed ? 0 : 1;
        if (open < MAX_CONNECTIONS)
            return true;
        for (const auto& connection : m_connections)
            if (!connection->closed && !connection->trusted) {
                connection->close();
                return true;
            }
        return false;
    }

    static asio::awaitable<void> serve(std::shared_ptr<Server> self, std::shared_ptr<Connection> connection)
    {
        auto& stream = connection->stream;
        beast::flat_buffer buffer;
        for (bool first = true;; first = false) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(BODY_LIMIT);
            beast::error_code error;
            stream.expires_after(first ? HEADER_DEADLINE : IDLE_TIMEOUT);
            co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
            if (error)
                break;
            // Refused before the body is read.
            if (!authorized(parser.get().base(), self->m_token)) {
                auto response = unauthorized(parser.get().version());
                stream.expires_after(TRANSFER_DEADLINE);
                co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
                break;
            }
            connection->trusted = true;
            stream.expires_after(TRANSFER_DEADLINE);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
            if (error)
                break;
            auto response = answer(parser.get());
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
            if (error || !response.keep_alive())
                break;
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        connection->close();
        std::erase(self->m_connections, connection);
    }

    // The whole server runs on one strand: it only refuses or answers one line.
    asio::strand<asio::io_context::executor_type> m_strand;
    tcp::acceptor m_acceptor;
    std::string m_token;
    // Open connections in the order they came, touched only on the strand; closed on abort.
    std::list<std::shared_ptr<Connection>> m_connections;
};

} // namespace

std::string endpoint(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/mcp";
}

Result<std::string> make_token()
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return fail("Could not make an access token: no random bytes");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

Result<McpRuntime> start(shell::App& app)
{
    auto& io = app.runtime().io();
    beast::error_code error;
    tcp::acceptor acceptor(io);
    const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(local.protocol(), error);
    if (!error)
        acceptor.bind(local, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error)
        acceptor.non_blocking(true, error);
    if (error)
        return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
    const auto port = acceptor.local_endpoint(error).port();
    if (error)
        return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
    TRY(token, make_token());
    auto server = std::make_shared<Server>(io, std::move(acceptor), token);
    server->begin();
    return McpRuntime { token, port, server };
}

} // namespace mcp
