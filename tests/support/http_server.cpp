// One thread accepts; each connection is answered on a thread of its own, so a delayed route does
// not hold up the others. One request per connection.
#include "support/http_server.h"

#include "shell/asio.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

namespace {

// Fills in only the body; the other route settings keep their defaults.
std::map<std::string, HttpRoute> plain_routes(const std::map<std::string, std::string>& bodies)
{
    std::map<std::string, HttpRoute> routes;
    for (const auto& [target, body] : bodies)
        routes[target].body = body;
    return routes;
}

std::string lower(std::string text)
{
    // Taking `unsigned char` matters: `std::tolower` is undefined for negative values, which a
    // plain `char` may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

struct HttpServer::Impl {
    // Declared before the acceptor, which is built from it and must be destroyed first.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor { io };
    std::thread thread;

    mutable std::mutex mutex; // guards routes, hits and connections
    std::map<std::string, HttpRoute> routes;
    std::vector<HttpHit> hits;
    std::vector<std::thread> connections;

    void accept()
    {
        // Each accepted connection arms the next accept. An error returns without doing so, which
        // ends accepting.
        acceptor.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            if (error)
                return;
            // Holding the lock across `accept()` does not deadlock: `async_accept` returns at once
            // and never runs its handler inside the call.
            std::lock_guard lock(mutex);
            connections.emplace_back([this, socket = std::move(socket)]() mutable { answer(std::move(socket)); });
            accept();
        });
    }

    void answer(boost::asio::ip::tcp::socket socket)
    {
        namespace http = boost::beast::http;
        boost::system::error_code error;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request, error);
        if (error)
            return;
        std::optional<HttpRoute> route;
        {
            // The lock covers recording the hit and copying the route, not the delay or the write,
            // so a slow answer does not block others. Header names are lowercased for lookup, and
            // a repeated header keeps its last value.
            std::lock_guard lock(mutex);
            HttpHit hit { std::string(request.method_string()), std::string(request.target()), {} };
            for (const auto& field : request)
                hit.headers[lower(std::string(field.name_string()))] = std::string(field.value());
            hits.push_back(std::move(hit));
            // The match is on the whole target, query string included.
            if (const auto it = routes.find(std::string(request.target())); it != routes.end())
                route = it->second;
        }
        if (!route) {
            route.emplace();
            route->status = 404;
        }
        if (route->delay.count() > 0)
            std::this_thread::sleep_for(route->delay);
        http::response<http::string_body> response { static_cast<http::status>(route->status), 11 };
        for (const auto& [name, value] : route->headers)
            response.set(name, value);
        response.keep_alive(false);
        response.body() = route->body;
        if (route->framing == HttpRoute::Framing::Chunked)
            response.chunked(true);
        else
            response.prepare_payload();
        // The header goes out complete, then only part of the body. With a 10-byte body and
        // `cut_after` 4, the client is promised 10 bytes, gets 4 and sees the connection close.
        if (route->cut_after) {
            http::response_serializer<http::string_body> serializer { response };
            http::write_header(socket, serializer, error);
            if (!error)
                boost::asio::write(socket,
                    boost::asio::buffer(route->body.data(), std::min(*route->cut_after, route->body.size())), error);
        } else {
            http::write(socket, response, error);
        }
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    }
};

HttpServer::HttpServer(std::map<std::string, HttpRoute> routes)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->routes = std::move(routes);
    m_impl->acceptor.open(boost::asio::ip::tcp::v4());
    // Port 0 lets the system pick a free port, which is read back for `base` after binding.
    m_impl->acceptor.bind({ boost::asio::ip::make_address_v4("127.0.0.1"), 0 });
    m_impl->acceptor.listen();
    base = "http://127.0.0.1:" + std::to_string(m_impl->acceptor.local_endpoint().port());
    // The first accept must be pending before the thread starts, because `io.run()` returns as
    // soon as it has no work.
    m_impl->accept();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

HttpServer::HttpServer(const std::map<std::string, std::string>& bodies)
    : HttpServer(plain_routes(bodies))
{
}

HttpServer::~HttpServer()
{
    m_impl->io.stop();
    // Once this thread has ended, no new connection thread can be added, so the list taken below
    // is final.
    m_impl->thread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_impl->mutex);
        // Join outside the lock: `answer` takes the same mutex, and joining while holding it could
        // deadlock.
        connections.swap(m_impl->connections);
    }
    for (auto& connection : connections)
        connection.join();
}

void HttpServer::set_route(const std::string& target, HttpRoute route)
{
    // A request that has already copied its route still gets the old answer.
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[target] = std::move(route);
}

std::vector<HttpHit> HttpServer::hits() const
{
    std::lock_guard lock(m_impl->mutex);
    // Returns a copy made under the lock, so the caller can read it while requests keep arriving.
    return m_impl->hits;
}
