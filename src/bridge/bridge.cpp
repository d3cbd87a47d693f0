// The test bridge on Beast. Every request must name this listener in Host (DNS rebinding) and
// carry the per-start token as its first path segment; the WebSocket also checks Origin.
#include "bridge/bridge.h"

#include "assets/assets.h"
#include "http/loopback.h"
#include "sys/asio.h"
#include "shell/runtime.h"
#include "shell/send_window.h"
#include "sys/token.h"

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The listener binds 127.0.0.1 only.
constexpr ::http::LoopbackNames LOOPBACK_NAMES = ::http::LoopbackNames::Ipv4;

class Server;

// One WebSocket: page calls in, replies, events and channel messages out, one write at a time.
class Socket : public std::enable_shared_from_this<Socket> {
public:
    Socket(std::shared_ptr<Server> server, tcp::socket socket)
        : m_server(std::move(server))
        , m_ws(std::move(socket))
    {
    }

    void accept(http::request<http::string_body> request);
    // Any thread.
    bool send(std::string message, bool binary = false)
    {
        if (!m_open.load())
            return false;
        asio::post(m_ws.get_executor(), [self = shared_from_this(), message = std::move(message), binary]() mutable {
            self->m_queue.push_back({ std::move(message), binary });
            if (self->m_queue.size() == 1)
                self->write_next();
        });
        return true;
    }

    shell::ChannelWindows& windows() { return m_windows; }

private:
    struct Outgoing {
        std::string data;
        bool binary = false;
    };

    void read_next();
    void on_message(const std::string& text);
    void closed()
    {
        m_open = false;
        m_windows.close_all();
    }
    void write_next()
    {
        m_ws.binary(m_queue.front().binary);
        m_ws.async_write(asio::buffer(m_queue.front().data), [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->m_queue.pop_front();
            if (error) {
                self->closed();
                self->m_queue.clear();
                return;
            }
            if (!self->m_queue.empty())
                self->write_next();
        });
    }

    std::shared_ptr<Server> m_server;
    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    std::deque<Outgoing> m_queue; // on the socket's strand
    std::atomic<bool> m_open { false };
    shell::ChannelWindows m_windows;
};

class Server : public std::enable_shared_from_this<Server> {
public:
    Server(shell::App& app, shell::InvokeHandler handler, tcp::acceptor acceptor, std::string token, std::uint16_t port)
        : app(app)
        , handler(std::move(handler))
        , token(std::move(token))
        , port(port)
        , m_acceptor(std::move(acceptor))
    {
    }

    void accept();
    void add(const std::shared_ptr<Socket>& socket)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_sockets, [](const std::weak_ptr<Socket>& s) { return s.expired(); });
        m_sockets.push_back(socket);
    }
    void broadcast(const std::string& message)
    {
        std::vector<std::shared_ptr<Socket>> sockets;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& weak : m_sockets)
                if (auto socket = weak.lock())
                    sockets.push_back(std::move(socket));
        }
        for (const auto& socket : sockets)
            socket->send(message);
    }

    shell::App& app;
    const shell::InvokeHandler handler;
    const std::string token;
    const std::uint16_t port;

    std::mutex child_views_mutex; // guards child_views
    // Labels of the stand-in child web views: a browser page through the bridge has none of its own.
    std::set<std::string> child_views;

    // Whether replies to `command` are held back now (see test_bridge_release_replies).
    bool holds(const std::string& command)
    {
        const std::lock_guard lock(m_held_mutex);
        return m_held_command && *m_held_command == command;
    }
    // Sends now unless replies are still held; then once they are released.
    void hold_or_send(std::function<void()> send)
    {
        {
            const std::lock_guard lock(m_held_mutex);
            if (m_held_command) {
                m_held.push_back(std::move(send));
                return;
            }
        }
        send();
    }
    std::size_t held()
    {
        const std::lock_guard lock(m_held_mutex);
        return m_held.size();
    }
    // Sends the held replies in the order they came and holds no more; how many went.
    std::size_t release()
    {
        std::vector<std::function<void()>> held;
        {
            const std::lock_guard lock(m_held_mutex);
            m_held_command.reset();
            held.swap(m_held);
        }
        for (const auto& send : held)
            send();
        return held.size();
    }

private:
    tcp::acceptor m_acceptor;
    std::mutex m_mutex; // guards m_sockets
    std::vector<std::weak_ptr<Socket>> m_sockets;
    std::mutex m_held_mutex; // guards m_held_command and m_held
    // From BRAMBLEYARD_TEST_HOLD_REPLIES: the page may ask before a test could say so.
    std::optional<std::string> m_held_command = held_command_at_start();
    std::vector<std::function<void()>> m_held;

    static std::optional<std::string> held_command_at_start()
    {
        const char* command = std::getenv("BRAMBLEYARD_TEST_HOLD_REPLIES");
        if (!command || !*command)
            return std::nullopt;
        return command;
    }
};

// One HTTP connection until it becomes a WebSocket or closes.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(std::shared_ptr<Server> server, tcp::socket socket)
        : m_server(std::move(server))
        , m_stream(std::move(socket))
    {
    }

    void read()
    {
        m_request = {};
        m_stream.expires_after(std::chrono::seconds(30));
        http::async_read(m_stream, m_buffer, m_request, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error)
                self->on_request();
        });
    }

private:
    void on_request()
    {
        const auto host = m_request[http::field::host];
        if (!::http::host_allowed(std::string_view(host.data(), host.size()), m_server->port, LOOPBACK_NAMES))
            return answer(http::status::forbidden, "text/plain", "Forbidden");
        const std::string_view target(m_request.target().data(), m_request.target().size());
        const auto path = asset_path(target, m_server->token);
        if (websocket::is_upgrade(m_request)) {
            const auto origin = m_request[http::field::origin];
            if (!path || *path != "/ipc" || !::http::origin_allowed(std::string_view(origin.data(), origin.size()), m_server->port, LOOPBACK_NAMES))
                return answer(http::status::forbidden, "text/plain", "Forbidden");
            m_stream.expires_never();
            std::make_shared<Socket>(m_server, m_stream.release_socket())->accept(std::move(m_request));
            return;
        }
        if (m_request.method() != http::verb::get && m_request.method() != http::verb::head)
            return answer(http::status::method_not_allowed, "text/plain", "Method Not Allowed");
        auto body = path ? assets::lookup(assets::embedded(), *path) : std::nullopt;
        if (!body)
            return answer(http::status::not_found, "text/plain", "Not Found");
        answer(http::status::ok, assets::content_type(*path), std::move(*body));
    }

    void answer(http::status status, std::string_view type, std::string body)
    {
        auto response = std::make_shared<http::response<http::string_body>>(status, m_request.version());
        response->set(http::field::content_type, beast::string_view(type.data(), type.size()));
        response->set(http::field::cache_control, "no-store");
        response->keep_alive(m_request.keep_alive());
        if (m_request.method() != http::verb::head)
            response->body() = std::move(body);
        response->prepare_payload();
        http::async_write(m_stream, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
            if (error)
                return;
            if (response->keep_alive())
                self->read();
            else {
                beast::error_code ignored;
                self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            }
        });
    }

    std::shared_ptr<Server> m_server;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
};

void Server::accept()
{
    m_acceptor.async_accept(asio::make_strand(m_acceptor.get_executor()),
        [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
            if (!error)
                std::make_shared<HttpSession>(self, std::move(socket))->read();
            self->accept();
        });
}

void Socket::accept(http::request<http::string_body> request)
{
    m_ws.read_message_max(64 * 1024 * 1024);
    // One frame per message: the browser pays for every frame on the page's main thread.
    m_ws.auto_fragment(false);
    m_ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (error)
            return;
        self->m_open = true;
        self->m_server->add(self);
        self->read_next();
    });
}

void Socket::read_next()
{
    m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) {
            self->closed();
            return;
        }
        const std::string text = beast::buffers_to_string(self->m_buffer.data());
        self->m_buffer.consume(self->m_buffer.size());
        self->on_message(text);
        self->read_next();
    });
}

// A channel of this socket's page; ordered because every message goes through the strand.
// Bytes go as binary messages and count against the channel's window until the page takes them.
class SocketChannel final : public Channel {
public:
    SocketChannel(const std::shared_ptr<Socket>& socket, std::uint64_t id)
        : m_socket(socket)
        , m_id(id)
        , m_window(socket->windows().open(id))
    {
    }
    bool send_bytes(std::string_view bytes) override
    {
        auto socket = m_socket.lock();
        if (!socket)
            return false;
        m_window->sent(bytes.size());
        if (auto binary = shell::channel_binary_message(m_id, bytes))
            return socket->send(std::move(*binary), true);
        return socket->send(shell::channel_bytes_message(m_id, bytes));
    }
    bool send_json(const Json& value) override
    {
        auto socket = m_socket.lock();
        return socket && socket->send(shell::channel_json_message(m_id, value));
    }
    bool wait_for_room(std::chrono::milliseconds timeout) override { return m_window->wait_for_room(timeout); }

private:
    std::weak_ptr<Socket> m_socket;
    std::uint64_t m_id;
    std::shared_ptr<shell::SendWindow> m_window;
};

// Headless stand-ins for the shell's child web views, for a page opened with "?childWebviews":
// they exist by label only, and a script run in one goes nowhere.
bool serve_child_webview(Server& server, const shell::PageCall& call, const Json& arguments,
    const std::function<void(Result<Json>)>& send)
{
    constexpr std::string_view prefix = "shell:webview.";
    const bool operation = call.command.starts_with(prefix);
    if (!operation && call.command != "eval_webview")
        return false;
    std::lock_guard lock(server.child_views_mutex);
    auto& views = server.child_views;
    const std::string name = operation ? call.command.substr(prefix.size()) : std::string();
    if (name == "list") {
        Json list = Json::array({ Json { { "label", "main" } } });
        for (const auto& label : views)
            list.push_back(Json { { "label", label } });
        return send(list), true;
    }
    const auto label = arguments.find("label");
    if (label == arguments.end() || !label->is_string())
        return operation ? (send(fail("label must be a string")), true) : false;
    const std::string text = label->get<std::string>();
    if (name == "create") {
        if (text == "main" || !views.insert(text).second)
            return send(fail("a webview with label `" + text + "` already exists")), true;
        return send(Json(nullptr)), true;
    }
    if (!views.contains(text))
        return operation ? (send(fail("webview '" + text + "' not found")), true) : false;
    if (name == "close")
        views.erase(text);
    else if (operation && name != "set_position" && name != "set_size")
        return send(fail(call.command + " is not available in this shell")), true;
    return send(Json(nullptr)), true;
}

// Calls that exist only on the bridge, so tests can make the back end emit an event, fill a
// channel from another thread, read how much of a channel's bytes the page has not taken, and
// count and then let go the replies held back.
bool serve_bridge_call(Server& server, Socket& socket, const shell::PageCall& call, const shell::ChannelOpener& open_channel,
    const std::function<void(Result<Json>)>& send)
{
    const Json arguments = call.arguments.value_or(Json::object());
    if (serve_child_webview(server, call, arguments, send))
        return true;
    if (call.command == "test_bridge_held_replies") {
        send(Json { { "held", server.held() } });
        return true;
    }
    if (call.command == "test_bridge_release_replies") {
        send(Json { { "released", server.release() } });
        return true;
    }
    if (call.command == "test_bridge_emit") {
        if (!arguments.contains("event") || !arguments["event"].is_string())
            return send(fail("test_bridge_emit needs a text event")), true;
        const auto emitted = server.app.emit(arguments["event"].get<std::string>(), arguments.value("payload", Json()));
        send(emitted ? Result<Json>(Json()) : Result<Json>(fail(emitted.error())));
        return true;
    }
    if (call.command == "test_bridge_channel") {
        auto channel = arguments.contains("onData") ? open_channel(arguments["onData"]) : nullptr;
        if (!channel || !arguments.contains("chunks") || !arguments["chunks"].is_array())
            return send(fail("test_bridge_channel needs onData and chunks")), true;
        std::vector<std::string> chunks;
        for (const auto& chunk : arguments["chunks"]) {
            if (!chunk.is_array())
                return send(fail("each chunk is an array of byte values")), true;
            std::string bytes;
            for (const auto& byte : chunk) {
                if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255)
                    return send(fail("each chunk is an array of byte values")), true;
                bytes += static_cast<char>(byte.get<unsigned>());
            }
            chunks.push_back(std::move(bytes));
        }
        server.app.runtime().spawn([channel, chunks = std::move(chunks), send] {
            for (const auto& bytes : chunks)
                channel->send_bytes(bytes);
            send(Json(chunks.size()));
        });
        return true;
    }
    if (call.command == "test_bridge_channel_window") {
        const auto id = arguments.find("channel");
        if (id == arguments.end() || !id->is_number_unsigned())
            return send(fail("test_bridge_channel_window needs a channel id")), true;
        const auto window = socket.windows().open(id->get<std::uint64_t>());
        send(Json { { "inFlight", window->in_flight() }, { "mostInFlight", window->most_in_flight() }, { "limit", window->limit() } });
        return true;
    }
    return false;
}

void Socket::on_message(const std::string& text)
{
    const Json message = json::parse(text).value_or(Json());
    if (const auto ack = shell::parse_channel_ack(message)) {
        m_windows.acknowledge(ack->channel, ack->bytes);
        return;
    }
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned())
        return;
    const std::uint64_t id = message["id"].get<std::uint64_t>();
    std::weak_ptr<Socket> weak = weak_from_this();
    std::function<void(Result<Json>)> send = [weak, id](Result<Json> result) {
        if (auto socket = weak.lock()) {
            Json reply = Json::parse(shell::reply_message(result));
            reply["type"] = "reply";
            reply["id"] = id;
            socket->send(shell::to_page_text(reply));
        }
    };
    auto call = shell::parse_page_call(text);
    if (!call)
        return send(fail(call.error()));
    if (m_server->holds(call->command))
        send = [server = m_server, send = std::move(send)](Result<Json> result) {
            server->hold_or_send([send, result = std::move(result)] { send(result); });
        };
    auto opener = [weak](const Json& reference) -> shell::ChannelPtr {
        const auto channel = shell::channel_reference_id(reference);
        auto socket = weak.lock();
        if (!channel || !socket)
            return nullptr;
        return std::make_shared<SocketChannel>(socket, *channel);
    };
    if (serve_bridge_call(*m_server, *this, *call, opener, send))
        return;
    shell::invoke_from_page(
        m_server->app, m_server->handler, std::move(*call), "main", std::move(opener), std::move(send));
}

} // namespace

std::optional<std::string> asset_path(std::string_view target, std::string_view token)
{
    const std::string prefix = "/" + std::string(token) + "/";
    if (token.empty() || !target.starts_with(prefix))
        return std::nullopt;
    return std::string(assets::strip_query(target.substr(prefix.size() - 1)));
}

Result<std::string> start(shell::App& app, const shell::InvokeHandler& handler, const shell::EventSinkAdder& add_sink)
{
    TRY(token, sys::make_token());
    auto& io = app.runtime().io();
    tcp::acceptor acceptor(io);
    beast::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return fail(error.message());
    const auto port = acceptor.local_endpoint(error).port();
    auto server = std::make_shared<Server>(app, handler, std::move(acceptor), token, port);
    add_sink([weak = std::weak_ptr<Server>(server)](std::string_view event, const Json& payload) {
        if (auto server = weak.lock())
            server->broadcast(shell::event_message(event, payload));
    });
    server->accept();
    // The accept loop holds the server for the life of the process.
    return "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/index.html";
}

} // namespace bridge
