// The MCP HTTP listener. Requests without the bearer token are refused before anything else
// reads them; the tools themselves are not in this build yet.
#include "mcp/server.h"

#include "shell/app.h"
#include "shell/asio.h"
#include "shell/runtime.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <set>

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
            for (auto* socket : self->m_sockets)
                socket->close(ignored);
        });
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
            asio::co_spawn(self->m_strand, serve(self, std::move(socket)), asio::detached);
        }
    }

    static asio::awaitable<void> serve(std::shared_ptr<Server> self, tcp::socket socket)
    {
        self->m_sockets.insert(&socket);
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(BODY_LIMIT);
            beast::error_code read_error;
            co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, read_error));
            if (read_error)
                break;
            auto response = answer(parser.get(), self->m_token);
            beast::error_code write_error;
            co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, write_error));
            if (write_error || !response.keep_alive())
                break;
        }
        self->m_sockets.erase(&socket);
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    // The whole server runs on one strand: it only refuses or answers one line.
    asio::strand<asio::io_context::executor_type> m_strand;
    tcp::acceptor m_acceptor;
    std::string m_token;
    // Open connections, touched only on the strand; closed on abort.
    std::set<tcp::socket*> m_sockets;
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
