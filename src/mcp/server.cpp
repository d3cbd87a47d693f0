// The MCP endpoint on a loopback Beast listener: each connection on a strand of its own reads a
// request head, checks it before any body is read, routes it through the sessions and answers
// as JSON or as an event stream. Tool bodies run on the server's own pool, never on the I/O
// thread, so a body waiting for an approval holds up nothing else. A tool call is one hand-off to
// the pool and one back, and its answer one write, an event stream's head and end included.
#include "mcp/server.h"

#include "core/logging.h"
#include "mcp/body_pool.h"
#include "mcp/protocol.h"
#include "mcp/router.h"
#include "mcp/session.h"
#include "mcp/transport.h"
#include "store/store.h"
#include "sys/asio.h"
#include "sys/thread.h"
#include "sys/token.h"
#include "sys/unix_socket.h"
#include "workbench/workbench.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <list>

namespace mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

// Any local process may connect, so a connection that says nothing is dropped soon.
constexpr auto HEADER_DEADLINE = 10s;
// A kept-alive connection that sends no new request within this is closed.
constexpr auto IDLE_TIMEOUT = 60s;
// Reading a body and writing an answer.
constexpr auto TRANSFER_DEADLINE = 30s;
// Open event streams get a comment this often, so clients and proxies keep them.
constexpr auto KEEP_ALIVE_INTERVAL = 15s;
// Past this many connections the oldest one that has not shown the token makes room.
constexpr std::size_t MAX_CONNECTIONS = 256;
// The one dropped, or a new one when all of them have shown it, is answered 503 and closed. When
// the client has sent something, what it sends is read and dropped for at most this long first,
// since closing with it unread would reset the connection and the client could lose the answer;
// at most this many such connections linger at once, the others close at once.
constexpr auto REFUSAL_LINGER = 1s;
constexpr std::size_t MAX_LINGERING_REFUSALS = 256;
// After a failed accept that is not the client's doing (no descriptor left), before trying again.
constexpr auto ACCEPT_BACKOFF = 100ms;
// How long a stop waits for the listener to close, so that a start right after it gets the port.
constexpr auto CLOSE_WAIT = 1s;
// The app-data key of the port the last start listened on: agents registered with its address
// reach us again after a restart.
constexpr std::string_view PORT_KEY = "mcp-port";

std::optional<std::string_view> header(const http::request_header<>& request, http::field name)
{
    const auto it = request.find(name);
    if (it == request.end())
        return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

std::optional<std::string_view> header(const http::request_header<>& request, std::string_view name)
{
    const auto it = request.find(beast::string_view(name.data(), name.size()));
    if (it == request.end())
        return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

struct Connection {
    Connection(asio::io_context& io, tcp::socket socket)
        : strand(asio::make_strand(io))
        , stream(std::move(socket))
    {
    }
    asio::strand<asio::io_context::executor_type> strand;
    beast::tcp_stream stream;
    bool trusted = false; // has shown the token; touched on the server's strand
    bool evicted = false; // dropped to make room; touched on the connection's strand
};

// One tool call's answer, handed from the pool back to the connection's strand, where it resumes
// the waiting coroutine at once.
struct Pending {
    explicit Pending(asio::strand<asio::io_context::executor_type> strand)
        : tick(strand)
    {
    }
    std::optional<Json> answer;
    std::function<void()> resume; // the coroutine, while it waits
    asio::steady_timer tick;      // when a keep-alive comment is due

    void deliver(Json out)
    {
        answer = std::move(out);
        tick.cancel();
        if (auto waiting = std::exchange(resume, nullptr))
            waiting();
    }
};

// Suspends until the answer is delivered, or until `patience` has passed when it is given.
auto wait_for_answer(std::shared_ptr<Pending> pending, std::optional<std::chrono::steady_clock::duration> patience)
{
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [pending, patience](auto handler) {
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            pending->resume = [waiting] { (*waiting)(); };
            if (!patience)
                return;
            pending->tick.expires_after(*patience);
            pending->tick.async_wait([pending](const beast::error_code& error) {
                if (error)
                    return;
                if (auto waiting = std::exchange(pending->resume, nullptr))
                    waiting();
            });
        },
        asio::use_awaitable);
}

// Feeds what the buffer already holds to the parser; need_more is no error.
void parse_buffered(http::request_parser<http::string_body>& parser, beast::flat_buffer& buffer, beast::error_code& error)
{
    while (!parser.is_done() && buffer.size() > 0) {
        const std::size_t used = parser.put(buffer.data(), error);
        buffer.consume(used);
        if (error == http::error::need_more) {
            error = {};
            return;
        }
        if (error || used == 0)
            return;
    }
}

class Server final : public ServerTask, public std::enable_shared_from_this<Server> {
public:
    Server(const ServerHost& host, std::shared_ptr<asio::io_context> io, tcp::acceptor acceptor, std::string token,
        std::uint16_t port, ServerOptions options)
        : m_io(std::move(io))
        , m_bench(host.bench)
        , m_emit(host.emit)
        , m_strand(asio::make_strand(*m_io))
        , m_acceptor(std::move(acceptor))
        , m_token(std::move(token))
        , m_port(port)
        , m_options(std::move(options))
        , m_pool(std::make_shared<BodyPool>(m_options.body_threads))
    {
    }

    void begin() { asio::co_spawn(m_strand, accept_loop(shared_from_this()), asio::detached); }

    void abort() override
    {
        // Bodies already running finish on their own; their answers go nowhere.
        m_pool->stop();
        if (m_strand.running_in_this_thread()) {
            close();
            return;
        }
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        asio::post(m_strand, [self = shared_from_this(), closed] {
            self->close();
            closed->set_value();
        });
        // Bounded: with the I/O threads gone nothing would ever run it.
        done.wait_for(CLOSE_WAIT);
    }

private:
    // On the server's strand.
    void close()
    {
        beast::error_code ignored;
        m_acceptor.close(ignored);
        for (const auto& connection : m_connections)
            asio::post(connection->strand, [connection] {
                beast::error_code ignored;
                connection->stream.socket().close(ignored);
            });
        m_connections.clear();
    }

    // Runs until aborted: a per-connection failure only skips that connection.
    static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self)
    {
        asio::steady_timer pause(self->m_strand);
        for (;;) {
            beast::error_code error;
            tcp::socket socket = co_await self->m_acceptor.async_accept(
                *self->m_io, asio::redirect_error(asio::use_awaitable, error));
            if (!self->m_acceptor.is_open())
                co_return;
            if (error == asio::error::connection_aborted || error == asio::error::interrupted
                || error == asio::error::try_again)
                continue;
            if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space
                || error == asio::error::no_memory || error.value() == ENFILE) {
                pause.expires_after(ACCEPT_BACKOFF);
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
                continue;
            }
            if (error) {
                self->stopped("MCP server stopped: " + error.message());
                co_return;
            }
            if (!self->make_room()) {
                auto refused = std::make_shared<Connection>(*self->m_io, std::move(socket));
                asio::co_spawn(refused->strand, answer_busy(self, refused), asio::detached);
                continue;
            }
            socket.set_option(tcp::no_delay(true), error);
            auto connection = std::make_shared<Connection>(*self->m_io, std::move(socket));
            self->m_connections.push_back(connection);
            asio::co_spawn(connection->strand, serve(self, connection), asio::detached);
        }
    }

    // The listener failed for good: nothing answers any more, so the switch must not say running.
    void stopped(const std::string& line)
    {
        logging::write_line(line);
        if (m_options.on_stopped)
            m_options.on_stopped(this);
    }

    // On the server's strand: drops finished connections and, when the cap is reached, the oldest
    // one that has not shown the token, which is told to come back. False when every open
    // connection holds it.
    bool make_room()
    {
        std::erase_if(m_connections, [](const auto& connection) { return !connection->stream.socket().is_open(); });
        if (m_connections.size() < MAX_CONNECTIONS)
            return true;
        const auto idle = std::find_if(m_connections.begin(), m_connections.end(), [](const auto& c) { return !c->trusted; });
        if (idle == m_connections.end())
            return false;
        auto dropped = *idle;
        m_connections.erase(idle);
        // Its serve loop answers once the read it waits in is cancelled.
        asio::post(dropped->strand, [dropped] {
            dropped->evicted = true;
            dropped->stream.cancel();
        });
        return true;
    }

    // On the connection's strand: 503 with Retry-After, then the connection ends.
    static asio::awaitable<void> answer_busy(std::shared_ptr<Server> self, std::shared_ptr<Connection> connection)
    {
        const Reply refusal = busy();
        co_await write(connection, refusal, 11, false);
        beast::error_code error;
        connection->stream.socket().shutdown(tcp::socket::shutdown_send, error);
        // An idle connection closes at once: with nothing unread, the close resets nothing.
        const bool sent_something = connection->stream.socket().available(error) > 0;
        if (sent_something && ++self->m_lingering_refusals <= MAX_LINGERING_REFUSALS) {
            connection->stream.expires_after(REFUSAL_LINGER);
            char dropped[4096];
            while (!error)
                co_await connection->stream.async_read_some(asio::buffer(dropped), asio::redirect_error(asio::use_awaitable, error));
        }
        if (sent_something)
            --self->m_lingering_refusals;
        connection->stream.socket().close(error);
    }

    BrambleyardMcp handler()
    {
        return BrambleyardMcp { m_bench, m_bench.approvals, m_emit, m_options.approval_timeout };
    }

    static asio::awaitable<bool> write(std::shared_ptr<Connection> connection, const Reply& reply, unsigned version,
        bool keep_alive)
    {
        http::response<http::string_body> response(static_cast<http::status>(reply.status), version);
        if (!reply.content_type.empty())
            response.set(http::field::content_type, reply.content_type);
        for (const auto& [name, value] : reply.headers)
            response.set(name, value);
        response.body() = reply.body;
        response.keep_alive(keep_alive && !reply.close);
        response.prepare_payload();
        connection->stream.expires_after(TRANSFER_DEADLINE);
        beast::error_code error;
        co_await http::async_write(connection->stream, response, asio::redirect_error(asio::use_awaitable, error));
        co_return !error && response.keep_alive();
    }

    static asio::awaitable<bool> write_chunk(std::shared_ptr<Connection> connection, std::string_view text)
    {
        connection->stream.expires_after(TRANSFER_DEADLINE);
        beast::error_code error;
        const auto chunk = http::make_chunk(asio::buffer(text.data(), text.size()));
        co_await asio::async_write(connection->stream, chunk, asio::redirect_error(asio::use_awaitable, error));
        co_return !error;
    }

    // The head of every event stream of ours.
    template <class Body>
    static http::response<Body> stream_head(unsigned version, const std::string& new_session)
    {
        http::response<Body> response(http::status::ok, version);
        response.set(http::field::content_type, "text/event-stream");
        response.set(http::field::cache_control, "no-cache");
        if (!new_session.empty())
            response.set("Mcp-Session-Id", new_session);
        response.keep_alive(true);
        response.chunked(true);
        return response;
    }

    static asio::awaitable<bool> start_stream(
        std::shared_ptr<Connection> connection, unsigned version, const std::string& new_session)
    {
        auto response = stream_head<http::empty_body>(version, new_session);
        http::response_serializer<http::empty_body> serializer(response);
        connection->stream.expires_after(TRANSFER_DEADLINE);
        beast::error_code error;
        co_await http::async_write_header(connection->stream, serializer, asio::redirect_error(asio::use_awaitable, error));
        co_return !error;
    }

    static asio::awaitable<bool> end_stream(std::shared_ptr<Connection> connection)
    {
        connection->stream.expires_after(TRANSFER_DEADLINE);
        beast::error_code error;
        const auto last = http::make_chunk_last();
        co_await asio::async_write(connection->stream, last, asio::redirect_error(asio::use_awaitable, error));
        co_return !error;
    }

    // The last event of a stream whose head is out, and its end, in one write.
    static asio::awaitable<bool> finish_stream(std::shared_ptr<Connection> connection, const std::string& event)
    {
        connection->stream.expires_after(TRANSFER_DEADLINE);
        beast::error_code error;
        const auto rest = beast::buffers_cat(http::make_chunk(asio::buffer(event.data(), event.size())), http::make_chunk_last());
        co_await asio::async_write(connection->stream, rest, asio::redirect_error(asio::use_awaitable, error));
        co_return !error;
    }

    // A whole event stream of one event in one write: the head, the event and the end.
    static asio::awaitable<bool> write_stream(
        std::shared_ptr<Connection> connection, unsigned version, const std::string& new_session, std::string event)
    {
        auto response = stream_head<http::string_body>(version, new_session);
        response.body() = std::move(event);
        connection->stream.expires_after(TRANSFER_DEADLINE);
        beast::error_code error;
        co_await http::async_write(connection->stream, response, asio::redirect_error(asio::use_awaitable, error));
        co_return !error;
    }

    // While a tool call runs, the agent sends nothing on its connection, so what it has to read
    // is the end of the stream (or the next request sent early, which ends the watch). An agent
    // that has hung up can receive no answer, so the approvals the call waits for end.
    void watch_for_hang_up(
        const std::shared_ptr<Connection>& connection, std::shared_ptr<Pending> pending, std::shared_ptr<CallScope> scope)
    {
        auto& socket = connection->stream.socket();
        socket.async_wait(tcp::socket::wait_read,
            asio::bind_executor(connection->strand,
                [self = shared_from_this(), connection, pending, scope](beast::error_code error) {
                    if (error || pending->answer)
                        return;
                    // The wait may end on readiness that a read before it used up: only a look
                    // at the socket tells.
                    switch (sys::peek_input(connection->stream.socket().native_handle())) {
                    case sys::PendingInput::Nothing:
                        self->watch_for_hang_up(connection, pending, scope);
                        break;
                    case sys::PendingInput::Ended:
                        abandon_approvals(self->m_bench.approvals, *scope);
                        break;
                    case sys::PendingInput::Data:
                        break;
                    }
                }));
    }

    // Answers one JSON-RPC request. Only tools/call goes to the pool: the rest answer at once.
    asio::awaitable<bool> answer_request(std::shared_ptr<Connection> connection, const Route& next, unsigned version)
    {
        // g++ 12 destroys temporaries of a co_await twice when they sit in a condition or in
        // && (a double free): every argument is a named local and every co_await a statement.
        const bool streaming = next.mode == ReplyMode::Stream;
        const std::string new_session = next.new_session ? next.session : std::string();
        std::optional<Json> answer;
        bool stream_started = false;
        if (next.message.method != "tools/call") {
            auto context = handler();
            answer = m_options.answer(context, next.message);
        } else {
            auto pending = std::make_shared<Pending>(connection->strand);
            auto scope = std::make_shared<CallScope>();
            watch_for_hang_up(connection, pending, scope);
            m_pool->post([self = shared_from_this(), pending, scope, message = next.message] {
                auto context = self->handler();
                context.call = scope;
                Json out = self->m_options.answer(context, message);
                asio::post(pending->tick.get_executor(), [pending, out = std::move(out)]() mutable { pending->deliver(std::move(out)); });
            });
            // A body may run for minutes (approvals); the connection does not time out meanwhile.
            connection->stream.expires_never();
            // Only a stream has comments to send while it waits.
            std::optional<std::chrono::steady_clock::duration> patience;
            if (streaming)
                patience = KEEP_ALIVE_INTERVAL;
            while (!pending->answer) {
                co_await wait_for_answer(pending, patience);
                if (pending->answer)
                    break;
                // A body past the interval: the stream's head goes out, then a comment each interval.
                // A client gone meanwhile: the body finishes, its answer is dropped.
                if (!stream_started) {
                    stream_started = co_await start_stream(connection, version, new_session);
                    if (!stream_started)
                        co_return false;
                }
                const bool written = co_await write_chunk(connection, SSE_KEEP_ALIVE);
                if (!written)
                    co_return false;
            }
            answer = std::move(pending->answer);
            // Ends the watch; nothing else is under way on the socket between the awaits.
            beast::error_code ignored;
            connection->stream.socket().cancel(ignored);
        }
        if (streaming) {
            std::string event = sse_event(*answer);
            if (stream_started) {
                const bool finished = co_await finish_stream(connection, event);
                co_return finished;
            }
            const bool written = co_await write_stream(connection, version, new_session, std::move(event));
            co_return written;
        }
        Reply reply { 200, "application/json", compact(*answer), {}, false };
        if (next.new_session)
            reply.headers.emplace_back("Mcp-Session-Id", next.session);
        const bool kept = co_await write(connection, reply, version, true);
        co_return kept;
    }

    // The session's GET stream: keep-alive comments until the session ends or the client leaves.
    asio::awaitable<bool> serve_stream(std::shared_ptr<Connection> connection, const std::string& session, unsigned version)
    {
        auto stop = std::make_shared<asio::steady_timer>(connection->strand);
        auto ended = std::make_shared<bool>(false);
        const bool opened = m_sessions.open_stream(session, [stop, ended] {
            asio::post(stop->get_executor(), [stop, ended] {
                *ended = true;
                stop->cancel();
            });
        });
        if (!opened) {
            const Reply conflict = error_reply(409, -32000, "Conflict: Only one SSE stream is allowed per session");
            const bool kept = co_await write(connection, conflict, version, true);
            co_return kept;
        }
        const std::string no_session;
        bool alive = co_await start_stream(connection, version, no_session);
        connection->stream.expires_never();
        while (alive && !*ended) {
            stop->expires_after(KEEP_ALIVE_INTERVAL);
            beast::error_code ignored;
            co_await stop->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            if (!*ended)
                alive = co_await write_chunk(connection, SSE_KEEP_ALIVE);
        }
        m_sessions.close_stream(session);
        if (!alive)
            co_return false;
        const bool closed = co_await end_stream(connection);
        co_return closed;
    }

    static asio::awaitable<void> serve(std::shared_ptr<Server> self, std::shared_ptr<Connection> connection)
    {
        beast::flat_buffer buffer;
        bool first = true;
        bool shown_token = false; // told to the server's strand once, not on every request
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(HEADER_LIMIT);
            // The declared length is judged after the token, by check_head; the limit applies from
            // the body on.
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            connection->stream.expires_after(first ? HEADER_DEADLINE : IDLE_TIMEOUT);
            first = false;
            beast::error_code error;
            co_await http::async_read_header(connection->stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
            // Dropped to make room before it showed the token: told to come back.
            if (connection->evicted) {
                co_await answer_busy(self, connection);
                co_return;
            }
            if (error == http::error::header_limit) {
                const Reply refusal = headers_too_large();
                co_await write(connection, refusal, 11, false);
                break;
            }
            if (error)
                break;
            const auto& request = parser.get();
            const unsigned version = request.version();
            const auto method = request.method_string();
            const auto target = request.target();
            RequestHead head;
            head.method = std::string_view(method.data(), method.size());
            head.target = std::string_view(target.data(), target.size());
            head.authorization = header(request, http::field::authorization);
            head.host = header(request, http::field::host);
            head.origin = header(request, http::field::origin);
            if (parser.content_length())
                head.content_length = *parser.content_length();
            if (auto refusal = check_head(head, self->m_token, self->m_port)) {
                // A body left unread would be taken for the next request.
                if (!parser.is_done())
                    refusal->close = true;
                co_await write(connection, *refusal, version, request.keep_alive());
                break;
            }
            if (!shown_token) {
                asio::post(self->m_strand, [self, connection] { connection->trusted = true; });
                shown_token = true;
            }
            parser.body_limit(BODY_LIMIT);
            connection->stream.expires_after(TRANSFER_DEADLINE);
            // The body mostly comes in the same packet as the head: parsed from the buffer at once,
            // it costs no read, whose completion would be posted and may wait for another thread.
            parse_buffered(parser, buffer, error);
            if (!error && !parser.is_done())
                co_await http::async_read(connection->stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
            // Dropped while the token was on its way to the server's strand.
            if (connection->evicted) {
                co_await answer_busy(self, connection);
                co_return;
            }
            if (error == http::error::body_limit) {
                const Reply refusal = too_large();
                co_await write(connection, refusal, version, false);
                break;
            }
            if (error)
                break;
            const auto& full = parser.get();
            Incoming incoming;
            incoming.method = head.method;
            incoming.content_type = header(full, http::field::content_type);
            incoming.accept = header(full, http::field::accept);
            incoming.session_id = header(full, "Mcp-Session-Id");
            incoming.protocol_version = header(full, "MCP-Protocol-Version");
            incoming.body = full.body();
            const Route next = route(self->m_sessions, incoming);
            bool keep = false;
            switch (next.kind) {
            case Route::Kind::Answer:
                keep = co_await write(connection, next.reply, version, full.keep_alive());
                break;
            case Route::Kind::Request:
                keep = co_await self->answer_request(connection, next, version);
                keep = keep && full.keep_alive();
                break;
            case Route::Kind::Stream:
                keep = co_await self->serve_stream(connection, next.session, version);
                keep = keep && full.keep_alive();
                break;
            }
            if (!keep || connection->evicted)
                break;
        }
        beast::error_code ignored;
        connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        connection->stream.socket().close(ignored);
    }

    // First, so it goes last: everything below is bound to it.
    std::shared_ptr<asio::io_context> m_io;
    workbench::Workbench& m_bench;
    const Emit m_emit;
    // The acceptor's strand; m_connections is touched only on it.
    asio::strand<asio::io_context::executor_type> m_strand;
    tcp::acceptor m_acceptor;
    std::string m_token;
    std::uint16_t m_port;
    ServerOptions m_options;
    std::shared_ptr<BodyPool> m_pool;
    SessionTable m_sessions;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::atomic<std::size_t> m_lingering_refusals { 0 };
};

std::string os_error_text(const beast::error_code& error)
{
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<tcp::acceptor> listen_on(asio::io_context& io, std::uint16_t port)
{
    beast::error_code error;
    tcp::acceptor acceptor(io);
    const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(local.protocol(), error);
    // The last server's connections may still wait out TIME_WAIT on the port; Linux refuses a
    // second listener on it all the same.
    if (!error)
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(local, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error)
        acceptor.non_blocking(true, error);
    if (error)
        return fail(os_error_text(error));
    return acceptor;
}

std::optional<std::uint16_t> remembered_port(const Result<std::filesystem::path>& data_dir)
{
    if (!data_dir)
        return std::nullopt;
    const auto text = store::load_app_data(*data_dir, PORT_KEY);
    if (!text || !*text)
        return std::nullopt;
    const std::string_view digits = **text;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

void remember_port(const Result<std::filesystem::path>& data_dir, std::uint16_t port)
{
    if (!data_dir)
        return;
    if (auto saved = store::save_app_data(*data_dir, PORT_KEY, std::to_string(port)); !saved)
        logging::write_line("mcp: could not remember the port: " + saved.error());
}

} // namespace

std::string endpoint(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/mcp";
}

Result<McpRuntime> start(const ServerHost& host, ServerOptions options)
{
    // The listener's own I/O thread: on the run time's many threads, each answer woke several of
    // them in turn, which cost more than the tools themselves.
    auto io = std::make_shared<asio::io_context>(1);
    // The port of the last start again, so registrations that name it keep working; a new one
    // from the system only when that one is taken.
    const auto remembered = remembered_port(host.bench.data_dir);
    auto listening = remembered ? listen_on(*io, *remembered) : Result<tcp::acceptor>(fail(std::string()));
    if (!listening)
        listening = listen_on(*io, 0);
    if (!listening)
        return fail(listening.error());
    tcp::acceptor acceptor = std::move(*listening);
    beast::error_code error;
    const auto port = acceptor.local_endpoint(error).port();
    if (error)
        return fail(os_error_text(error));
    if (port != remembered)
        remember_port(host.bench.data_dir, port);
    TRY(token, sys::make_token());
    if (!options.answer)
        options.answer = answer;
    if (!options.on_stopped)
        options.on_stopped = [&state = host.bench.mcp_server](const ServerTask* task) { forget_runtime(state, task); };
    auto server = std::make_shared<Server>(host, io, std::move(acceptor), token, port, std::move(options));
    server->begin();
    // The thread ends once the server is aborted and its last connection is done.
    if (auto started = sys::start_detached([io] { io->run(); }); !started) {
        server->abort();
        return fail(started.error());
    }
    return McpRuntime { token, port, server };
}

void forget_runtime(McpServerState& state, const ServerTask* task)
{
    std::lock_guard lock(state.mutex);
    if (state.runtime && state.runtime->task.get() == task)
        state.runtime.reset();
}

} // namespace mcp
