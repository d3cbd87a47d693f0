// The MCP HTTP listener. Requests without the bearer token are refused before anything else
// reads them; the tools themselves are not in this build yet. Each connection has a strand.
#include "mcp/server.h"

#include "sys/asio.h"
#include "sys/token.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t BODY_LIMIT = 4 * 1024 * 1024;

bool token_matches(std::string_view header, const std::string& token)
{
    const std::string expected = "Bearer " + token;
    return header.size() == expected.size() && CRYPTO_memcmp(header.data(), expected.data(), expected.size()) == 0;
}

http::response<http::string_body> answer(const http::request<http::string_body>& request, const std::string& token)
{
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::content_type, "application/json");
    const auto authorization = request[http::field::authorization];
    if (!token_matches(std::string_view(authorization.data(), authorization.size()), token)) {
        response.result(http::status::unauthorized);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = "Missing or invalid bearer token";
    } else if (request.target() != "/mcp") {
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

// One connection on a strand of its own, so a slow request never holds up another one.
struct Connection {
    Connection(asio::io_context& io, tcp::socket socket)
        : strand(asio::make_strand(io))
        , socket(std::move(socket))
    {
    }
    asio::strand<asio::io_context::executor_type> strand;
    tcp::socket socket;
};

class Server final : public ServerTask, public std::enable_shared_from_this<Server> {
public:
    Server(asio::io_context& io, tcp::acceptor acceptor, std::string token, workbench::Workbench& bench)
        : m_io(io)
        , m_strand(asio::make_strand(io))
        , m_acceptor(std::move(acceptor))
        , m_token(std::move(token))
        , m_bench(bench)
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
        });
        std::vector<std::weak_ptr<Connection>> open;
        {
            std::lock_guard lock(m_connections_mutex);
            open.swap(m_connections);
            m_stopped = true;
        }
        for (const auto& weak : open) {
            if (auto connection = weak.lock())
                asio::post(connection->strand, [connection] {
                    beast::error_code ignored;
                    connection->socket.close(ignored);
                });
        }
    }

private:
    static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self)
    {
        for (;;) {
            beast::error_code error;
            tcp::socket socket = co_await self->m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                if (error != asio::error::operation_aborted)
                    log_line("MCP server stopped: " + error.message());
                co_return;
            }
            auto connection = std::make_shared<Connection>(self->m_io, std::move(socket));
            {
                std::lock_guard lock(self->m_connections_mutex);
                if (self->m_stopped)
                    continue;
                std::erase_if(self->m_connections, [](const auto& weak) { return weak.expired(); });
                self->m_connections.push_back(connection);
            }
            asio::co_spawn(connection->strand, serve(self->m_token, connection), asio::detached);
        }
    }

    static asio::awaitable<void> serve(std::string token, std::shared_ptr<Connection> connection)
    {
        auto& socket = connection->socket;
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(BODY_LIMIT);
            beast::error_code read_error;
            co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, read_error));
            if (read_error)
                break;
            auto response = answer(parser.get(), token);
            beast::error_code write_error;
            co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, write_error));
            if (write_error || !response.keep_alive())
                break;
        }
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    asio::io_context& m_io;
    // The acceptor's strand.
    asio::strand<asio::io_context::executor_type> m_strand;
    tcp::acceptor m_acceptor;
    std::string m_token;
    // What the tools act on.
    [[maybe_unused]] workbench::Workbench& m_bench;
    std::mutex m_connections_mutex; // guards m_connections and m_stopped
    std::vector<std::weak_ptr<Connection>> m_connections;
    bool m_stopped = false;
};

} // namespace

std::string endpoint(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/mcp";
}

Result<McpRuntime> start(asio::io_context& io, workbench::Workbench& bench)
{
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
    TRY(token, sys::make_token());
    auto server = std::make_shared<Server>(io, std::move(acceptor), token, bench);
    server->begin();
    return McpRuntime { token, port, server };
}

} // namespace mcp
