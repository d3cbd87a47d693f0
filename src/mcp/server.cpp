// The MCP endpoint on a loopback Beast listener: each connection on a strand of its own reads a
// request head, checks it before any body is read, routes it through the sessions and answers
// as JSON or as an event stream. Tool bodies run on the server's own pool, never on the I/O
// thread, so a body waiting for an approval holds up nothing else. A tool call is one hand-off to
// the pool and one back, and its answer one write, an event stream's head and end included.
#include "mcp/server.h"

#include "core/logging.h"
#include "core/pool.h"
#include "mcp/budget.h"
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
#include <sstream>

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
// Reading a body, and writing a stream's head.
constexpr auto TRANSFER_DEADLINE = 30s;
// A call that takes longer than this opens its event stream with the priming event, so a client
// that loses the connection can come back for the answer; a quicker one is written in one go.
constexpr auto PRIMING_DELAY = 50ms;
// How long a client that lost the connection waits before it comes back (the events' retry).
constexpr auto RECONNECT_DELAY = std::chrono::milliseconds(1000);
// Open event streams get a comment this often, so clients and proxies keep them.
constexpr auto KEEP_ALIVE_INTERVAL = 15s;
// Past this many connections the oldest one that has not shown the token makes room.
constexpr std::size_t MAX_CONNECTIONS = 256;
// The one dropped, or a new one when all of them have shown it, is answered 503 and closed. When
// the client has sent something, what it sends is read and dropped for at most this long first,
// since closing with it unread would reset the connection and the client could lose the answer;
// at most this many such connections linger at once, the others close at once.
constexpr auto REFUSAL_LINGER = 3s;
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
    Connection(asio::io_context& io, tcp::socket socket, std::chrono::milliseconds stall_timeout)
        : strand(asio::make_strand(io))
        , stream(std::move(socket))
        , stall_timeout(stall_timeout)
    {
    }
    asio::strand<asio::io_context::executor_type> strand;
    beast::tcp_stream stream;
    const std::chrono::milliseconds stall_timeout;
    bool trusted = false; // has shown the token; touched on the server's strand
    bool evicted = false; // dropped to make room; touched on the connection's strand
};

// One call's answer, handed to the connection's strand, where it resumes the waiting coroutine
// at once: the response's JSON text, or none for a call the agent cancelled.
struct Pending {
    explicit Pending(asio::strand<asio::io_context::executor_type> strand)
        : tick(strand)
    {
    }
    bool settled = false;
    Answer answer;
    bool hung_up = false;         // the agent closed the connection meanwhile
    std::function<void()> resume; // the coroutine, while it waits
    asio::steady_timer tick;      // when the next write of a waiting stream is due

    void deliver(Answer out)
    {
        if (settled)
            return;
        settled = true;
        answer = std::move(out);
        wake();
    }
    void hang_up()
    {
        hung_up = true;
        wake();
    }
    void wake()
    {
        tick.cancel();
        if (auto waiting = std::exchange(resume, nullptr))
            waiting();
    }
};

// Suspends until the answer is delivered or the agent hangs up, or until `patience` has passed
// when it is given.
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

// The pools of the tool bodies: a few threads per session, started as calls come and kept.
pool::Options body_options(std::size_t threads, int nice)
{
    pool::Options options;
    options.threads = threads;
    options.per_key = BODY_THREADS_PER_KEY;
    options.nice = nice;
    options.kept = threads;
    options.failed = "mcp: tool body failed";
    return options;
}

// A tools/call of a tool whose body runs other programs.
bool runs_programs(const Message& call)
{
    const Json* name = call.params.is_object() ? json::find_member(call.params, "name") : nullptr;
    return name && (*name == "git_manage" || *name == "apps_manage");
}

// An answer as one SSE event, with its id when the stream can be resumed.
std::string answer_event(const std::string& answer, std::uint64_t stream, bool with_id)
{
    std::string event;
    if (with_id)
        event = "id: " + std::to_string(stream) + "-1\n";
    return event + "data: " + answer + "\n\n";
}

// What opens a stream that can be resumed: its id, and how long a client that lost the connection
// waits before it comes back.
std::string priming_event(std::uint64_t stream)
{
    return "id: " + std::to_string(stream) + "-0\nretry: " + std::to_string(RECONNECT_DELAY.count()) + "\ndata: \n\n";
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
        , m_pool(std::make_shared<pool::Pool>(body_options(m_options.body_threads, AGENT_THREAD_NICE)))
        , m_program_pool(std::make_shared<pool::Pool>(body_options(PROGRAM_BODY_THREADS, PROGRAM_BODY_NICE)))
        , m_budget(std::make_shared<AnswerBudget>(m_options.answer_budget))
        , m_sessions(
              MAX_SESSIONS,
              [&approvals = host.bench.approvals, emit = host.emit](CallScope& call) { abandon_approvals(approvals, emit, call); },
              m_budget)
    {
    }

    void begin() { asio::co_spawn(m_strand, accept_loop(shared_from_this()), asio::detached); }

    void abort() override
    {
        // Bodies already running finish on their own; their answers go nowhere.
        m_pool->stop();
        m_program_pool->stop();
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
                auto refused = std::make_shared<Connection>(*self->m_io, std::move(socket), self->m_options.stall_timeout);
                asio::co_spawn(refused->strand, answer_busy(self, refused), asio::detached);
                continue;
            }
            socket.set_option(tcp::no_delay(true), error);
            auto connection = std::make_shared<Connection>(*self->m_io, std::move(socket), self->m_options.stall_timeout);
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
        co_await linger_and_close(self, connection);
    }

    // After a refusal: what the client still sends is read and dropped for a moment before the
    // connection closes, since closing with it unread would reset the connection and the client
    // could lose the answer. At most MAX_LINGERING_REFUSALS linger at once, the others close at once.
    static asio::awaitable<void> linger_and_close(std::shared_ptr<Server> self, std::shared_ptr<Connection> connection)
    {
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

    BrambleyardMcp plain_handler()
    {
        return BrambleyardMcp { m_bench, m_bench.approvals, m_emit, m_options.approval_timeout };
    }

    // A tool call's handler: the rest of the call after an approval runs in the pool under the
    // call's key, and the approval's time-out is a timer of this server's I/O thread.
    std::shared_ptr<BrambleyardMcp> call_handler(
        std::shared_ptr<CallScope> scope, const std::string& key, std::shared_ptr<pool::Pool> pool, pool::Place place)
    {
        auto handler = std::make_shared<BrambleyardMcp>(plain_handler());
        handler->call = std::move(scope);
        handler->place = std::move(place);
        handler->resume = [pool = std::move(pool), key](std::function<void(pool::Place)> work) {
            pool->post(key, std::move(work));
        };
        handler->after = [io = m_io](std::chrono::milliseconds delay, std::function<void()> work) {
            auto timer = std::make_shared<asio::steady_timer>(*io, delay);
            timer->async_wait([timer, work = std::move(work)](const beast::error_code& error) {
                if (!error)
                    work();
            });
        };
        return handler;
    }

    // Runs a tools/call in the pool; the delivery is settled with its response's JSON text, or
    // nothing once the agent has cancelled it. `key` orders it among its session's calls.
    void run_tool_call(const Message& message, std::shared_ptr<CallScope> scope, const std::string& session,
        std::shared_ptr<Delivery> delivery)
    {
        const std::string key = session;
        auto pool = runs_programs(message) ? m_program_pool : m_pool;
        pool->post(key, [self = shared_from_this(), message, scope, session, delivery, key, pool](pool::Place place) {
            auto done = [self, scope, session, delivery, id = message.id](std::optional<Json> response) {
                self->m_sessions.end_call(session, id, scope.get());
                // A call cancelled while it ran gets no answer either.
                if (!response || scope->gone)
                    return delivery->settle(nullptr);
                delivery->settle(std::make_shared<const std::string>(compact(*response)));
            };
            if (scope->gone)
                return done(std::nullopt);
            auto handler = self->call_handler(scope, key, pool, std::move(place));
            if (!self->m_options.tool_body)
                return answer_tool_call(std::move(handler), message, std::move(done));
            auto body = [self, &message](BrambleyardMcp& h) { return self->m_options.tool_body(h, message); };
            start_body(std::move(handler), body, [done, id = message.id](std::optional<ToolAnswer> answer) {
                if (!answer)
                    return done(std::nullopt);
                done(tool_response(id, std::move(*answer)));
            });
        });
    }

    // Writes the whole message, giving up when the client takes none of it for the stall timeout.
    template <class Body>
    static asio::awaitable<bool> write_message(std::shared_ptr<Connection> connection, http::response<Body>& response)
    {
        http::response_serializer<Body> serializer(response);
        beast::error_code error;
        while (!serializer.is_done() && !error) {
            connection->stream.expires_after(connection->stall_timeout);
            co_await http::async_write_some(connection->stream, serializer, asio::redirect_error(asio::use_awaitable, error));
        }
        co_return !error;
    }

    // Writes all of `text` as it stands (an event stream's chunks), with the same patience.
    static asio::awaitable<bool> write_bytes(std::shared_ptr<Connection> connection, std::string text)
    {
        std::size_t written = 0;
        beast::error_code error;
        while (written < text.size() && !error) {
            connection->stream.expires_after(connection->stall_timeout);
            const auto rest = asio::buffer(text.data() + written, text.size() - written);
            written += co_await connection->stream.async_write_some(rest, asio::redirect_error(asio::use_awaitable, error));
        }
        co_return !error;
    }

    // Writes the buffers in order as the client takes them, with the same patience; each write
    // that takes bytes is progress for the answer budget.
    static asio::awaitable<bool> write_buffers(
        std::shared_ptr<Connection> connection, std::vector<asio::const_buffer> buffers, AnswerBudget::Ticket* ticket)
    {
        beast::buffers_suffix<std::vector<asio::const_buffer>> rest(std::move(buffers));
        beast::error_code error;
        // A client cut off for taking nothing is reset rather than closed: what it left unread
        // goes at once, ours and the kernel's, and it learns at once that it was cut off.
        auto& socket = connection->stream.socket();
        socket.set_option(asio::socket_base::linger(true, 0), error);
        while (asio::buffer_size(rest) > 0 && !error) {
            connection->stream.expires_after(connection->stall_timeout);
            const std::size_t taken
                = co_await connection->stream.async_write_some(rest, asio::redirect_error(asio::use_awaitable, error));
            rest.consume(taken);
            if (ticket && taken > 0)
                ticket->progress();
        }
        if (!error)
            socket.set_option(asio::socket_base::linger(false, 0), error);
        co_return !error;
    }

    template <class Fields>
    static std::string head_text(const http::response_header<Fields>& head)
    {
        std::ostringstream out;
        out << head;
        return out.str();
    }

    // Writes a settled answer between `before` and `after` in one go, counted against the answer
    // budget while it goes out: a client that takes nothing while others need the room is cut off,
    // and the answer's memory goes with its connection.
    asio::awaitable<bool> write_answer(
        std::shared_ptr<Connection> connection, std::string before, const Answer& answer, std::string after)
    {
        // The socket resets as it closes while the answer goes out (see write_buffers).
        auto ticket = m_budget->hold(answer->size(), [weak = std::weak_ptr<Connection>(connection)] {
            if (auto cut = weak.lock())
                asio::post(cut->strand, [cut] {
                    beast::error_code ignored;
                    cut->stream.socket().close(ignored);
                });
        });
        std::vector<asio::const_buffer> buffers { asio::buffer(before), asio::buffer(*answer), asio::buffer(after) };
        const bool written = co_await write_buffers(connection, std::move(buffers), ticket.get());
        co_return written;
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
        const bool written = co_await write_message(connection, response);
        co_return written && response.keep_alive();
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

    // Events of a stream whose head is out, as one chunk; its end after them when `last`.
    static asio::awaitable<bool> write_events(std::shared_ptr<Connection> connection, const std::string& events, bool last)
    {
        std::string chunk;
        if (!events.empty()) {
            char size[24];
            std::snprintf(size, sizeof size, "%zx\r\n", events.size());
            chunk = size + events + "\r\n";
        }
        if (last)
            chunk += "0\r\n\r\n";
        const bool written = co_await write_bytes(connection, std::move(chunk));
        co_return written;
    }

    // A whole event stream in one write: the head, the events and the end.
    static asio::awaitable<bool> write_stream(
        std::shared_ptr<Connection> connection, unsigned version, const std::string& new_session, std::string events)
    {
        auto response = stream_head<http::string_body>(version, new_session);
        response.body() = std::move(events);
        const bool written = co_await write_message(connection, response);
        co_return written;
    }

    // While a call runs, the agent sends nothing on its connection, so what it has to read is
    // the end of the stream (or the next request sent early, which ends the watch).
    static void watch_for_hang_up(const std::shared_ptr<Connection>& connection, std::shared_ptr<Pending> pending)
    {
        auto& socket = connection->stream.socket();
        socket.async_wait(tcp::socket::wait_read,
            asio::bind_executor(connection->strand, [connection, pending](beast::error_code error) {
                if (error || pending->settled)
                    return;
                // The wait may end on readiness that a read before it used up: only a look at the
                // socket tells.
                switch (sys::peek_input(connection->stream.socket().native_handle())) {
                case sys::PendingInput::Nothing:
                    watch_for_hang_up(connection, pending);
                    break;
                case sys::PendingInput::Ended:
                    pending->hang_up();
                    break;
                case sys::PendingInput::Data:
                    break;
                }
            }));
    }

    // Waits on the connection for the delivery's answer: an event stream that is not yet started
    // starts once the answer takes longer than `first_write` (with its priming event when it can
    // be resumed), then gets a comment every KEEP_ALIVE_INTERVAL. Without a stream nothing is
    // written meanwhile. False when the connection failed or the agent hung up.
    asio::awaitable<bool> wait_on(std::shared_ptr<Connection> connection, std::shared_ptr<Pending> pending,
        const Delivery& delivery, bool streaming, bool keeps, std::chrono::steady_clock::duration first_write,
        unsigned version, const std::string& new_session, bool& started)
    {
        watch_for_hang_up(connection, pending);
        // A call may wait for minutes (approvals); the connection does not time out meanwhile.
        connection->stream.expires_never();
        std::optional<std::chrono::steady_clock::duration> patience;
        if (streaming)
            patience = started ? KEEP_ALIVE_INTERVAL : first_write;
        bool alive = true;
        while (!pending->settled && !pending->hung_up && alive) {
            co_await wait_for_answer(pending, patience);
            if (pending->settled || pending->hung_up)
                break;
            if (!started) {
                alive = co_await start_stream(connection, version, new_session);
                started = alive;
                if (alive && keeps) {
                    const std::string priming = priming_event(delivery.stream);
                    alive = co_await write_events(connection, priming, false);
                }
                patience = KEEP_ALIVE_INTERVAL;
                continue;
            }
            const std::string comment(SSE_KEEP_ALIVE);
            alive = co_await write_events(connection, comment, false);
        }
        // Ends the watch; nothing else is under way on the socket between the awaits.
        beast::error_code ignored;
        connection->stream.socket().cancel(ignored);
        co_return alive && !pending->hung_up;
    }

    // Answers a request that is not a tool call at once, as JSON or as a stream of one event.
    asio::awaitable<bool> answer_at_once(std::shared_ptr<Connection> connection, const Route& next, unsigned version)
    {
        auto context = plain_handler();
        const Json answer = mcp::answer(context, next.message);
        const std::string text = compact(answer);
        const std::string new_session = next.new_session ? next.session : std::string();
        if (next.mode == ReplyMode::Stream) {
            const bool written = co_await write_stream(connection, version, new_session, answer_event(text, 0, false));
            co_return written;
        }
        Reply reply { 200, "application/json", text, {}, false };
        if (next.new_session)
            reply.headers.emplace_back("Mcp-Session-Id", next.session);
        const bool kept = co_await write(connection, reply, version, true);
        co_return kept;
    }

    // Answers one JSON-RPC request. Only tools/call goes to the pool: the rest answer at once.
    asio::awaitable<bool> answer_request(std::shared_ptr<Connection> connection, const Route& next, unsigned version)
    {
        // g++ 12 destroys temporaries of a co_await twice when they sit in a condition or in
        // && (a double free): every argument is a named local and every co_await a statement.
        if (next.message.method != "tools/call") {
            const bool kept = co_await answer_at_once(connection, next, version);
            co_return kept;
        }
        const bool streaming = next.mode == ReplyMode::Stream;
        const std::string no_session;
        auto scope = m_sessions.begin_call(next.session, next.message.id);
        if (!scope) {
            const Json refusal = error_response(next.message.id, -32000,
                "Too many requests of this session wait for their answers (at most "
                    + std::to_string(MAX_CALLS_PER_SESSION) + "); wait for them before sending more");
            const std::string text = compact(refusal);
            Reply reply { 200, "application/json", text, {}, false };
            const bool kept = co_await write(connection, reply, version, true);
            co_return kept;
        }
        // An answer on a stream that can be resumed is kept for a client that loses the
        // connection and comes back for it; any other goes with its connection.
        const bool keeps = streaming && resumable(next.version);
        auto delivery = keeps ? m_sessions.new_delivery(next.session, next.message.id) : std::make_shared<Delivery>(0);
        auto pending = std::make_shared<Pending>(connection->strand);
        delivery->attach([pending](Answer answer) {
            asio::post(pending->tick.get_executor(), [pending, answer = std::move(answer)]() mutable { pending->deliver(std::move(answer)); });
        });
        run_tool_call(next.message, scope, next.session, delivery);
        bool started = false;
        const auto first_write = keeps ? PRIMING_DELAY : KEEP_ALIVE_INTERVAL;
        const bool alive = co_await wait_on(connection, pending, *delivery, streaming, keeps, first_write, version, no_session, started);
        if (!alive) {
            // An agent that can come back for the answer keeps its call; one that cannot would
            // never learn what its call did, so nothing more of it runs.
            delivery->detach();
            if (!keeps)
                abandon_approvals(m_bench.approvals, m_emit, *scope);
            co_return false;
        }
        const bool kept = co_await send_settled(connection, *pending, *delivery, streaming, keeps, version, started);
        co_return kept;
    }

    // Writes the settled answer of a call on its connection; a cancelled call's request gets no
    // response: its stream ends without one, or a JSON request gets 202.
    asio::awaitable<bool> send_settled(std::shared_ptr<Connection> connection, const Pending& pending,
        Delivery& delivery, bool streaming, bool keeps, unsigned version, bool started)
    {
        const std::string no_session;
        bool written = false;
        if (!pending.answer) {
            if (started) {
                written = co_await write_events(connection, std::string(), true);
            } else if (streaming) {
                written = co_await write_stream(connection, version, no_session, std::string());
            } else {
                const Reply accepted { 202, {}, {}, {}, false };
                written = co_await write(connection, accepted, version, true);
            }
            co_return written;
        }
        const std::string& answer = *pending.answer;
        if (!streaming) {
            http::response<http::empty_body> head(http::status::ok, version);
            head.set(http::field::content_type, "application/json");
            head.content_length(answer.size());
            head.keep_alive(true);
            written = co_await write_answer(connection, head_text(head.base()), pending.answer, std::string());
        } else {
            // The event, as a chunk of the stream, and the stream's end.
            std::string event = keeps ? "id: " + std::to_string(delivery.stream) + "-1\n" : std::string();
            event += "data: ";
            if (!started && keeps)
                event = priming_event(delivery.stream) + event;
            char size[24];
            std::snprintf(size, sizeof size, "%zx\r\n", event.size() + answer.size() + 2);
            std::string before = size + event;
            if (!started) {
                auto head = stream_head<http::empty_body>(version, no_session);
                before = head_text(head.base()) + before;
            }
            written = co_await write_answer(connection, std::move(before), pending.answer, "\n\n\r\n0\r\n\r\n");
        }
        if (written)
            delivery.delivered();
        co_return written;
    }

    // A batch of 2025-03-26: each request answered (tool calls in the pool, side by side), then
    // one answer with every response in order: a JSON array, or one event each.
    asio::awaitable<bool> answer_batch(std::shared_ptr<Connection> connection, const Route& next, unsigned version)
    {
        struct Gathered {
            std::vector<Answer> answers;
            std::size_t left = 0;
        };
        auto gathered = std::make_shared<Gathered>();
        gathered->answers.resize(next.requests.size());
        auto pending = std::make_shared<Pending>(connection->strand);
        std::vector<std::shared_ptr<CallScope>> scopes;
        for (std::size_t i = 0; i < next.requests.size(); ++i) {
            const Message& request = next.requests[i];
            if (request.method != "tools/call") {
                auto context = plain_handler();
                gathered->answers[i] = std::make_shared<const std::string>(compact(mcp::answer(context, request)));
                continue;
            }
            auto scope = m_sessions.begin_call(next.session, request.id);
            if (!scope) {
                gathered->answers[i] = std::make_shared<const std::string>(
                    compact(error_response(request.id, -32000, "Too many requests of this session wait for their answers")));
                continue;
            }
            scopes.push_back(scope);
            ++gathered->left;
            auto delivery = std::make_shared<Delivery>(0);
            delivery->attach([pending, gathered, i](Answer answer) {
                asio::post(pending->tick.get_executor(), [pending, gathered, i, answer = std::move(answer)]() mutable {
                    gathered->answers[i] = std::move(answer);
                    if (--gathered->left == 0)
                        pending->deliver(std::make_shared<const std::string>());
                });
            });
            run_tool_call(request, scope, next.session, delivery);
        }
        if (gathered->left == 0)
            pending->deliver(std::make_shared<const std::string>());
        bool started = false;
        const std::string no_session;
        const bool streaming = next.mode == ReplyMode::Stream;
        const Delivery none(0);
        const bool alive = co_await wait_on(connection, pending, none, streaming, false, KEEP_ALIVE_INTERVAL, version, no_session, started);
        if (!alive) {
            for (const auto& scope : scopes)
                abandon_approvals(m_bench.approvals, m_emit, *scope);
            co_return false;
        }
        std::vector<std::string> responses;
        std::size_t request = 0;
        for (const Json& slot : next.batch) {
            if (!slot.is_null()) {
                responses.push_back(compact(slot));
                continue;
            }
            // A cancelled member has no response.
            if (const auto& answer = gathered->answers[request++])
                responses.push_back(*answer);
        }
        bool written = false;
        if (streaming) {
            std::string events;
            for (const auto& response : responses)
                events += answer_event(response, 0, false);
            if (started)
                written = co_await write_events(connection, events, true);
            else
                written = co_await write_stream(connection, version, no_session, std::move(events));
        } else if (responses.empty()) {
            const Reply accepted { 202, {}, {}, {}, false };
            written = co_await write(connection, accepted, version, true);
        } else {
            std::string array = "[";
            for (std::size_t i = 0; i < responses.size(); ++i)
                array += (i ? "," : "") + responses[i];
            array += "]";
            const Reply reply { 200, "application/json", std::move(array), {}, false };
            written = co_await write(connection, reply, version, true);
        }
        co_return written;
    }

    // A GET that names an answer with Last-Event-ID: the stream goes on there, and ends with the
    // answer once it is known.
    asio::awaitable<bool> serve_resumed(std::shared_ptr<Connection> connection, const Route& next, unsigned version)
    {
        auto pending = std::make_shared<Pending>(connection->strand);
        next.resumed->attach([pending](Answer answer) {
            asio::post(pending->tick.get_executor(), [pending, answer = std::move(answer)]() mutable { pending->deliver(std::move(answer)); });
        });
        const std::string no_session;
        bool started = co_await start_stream(connection, version, no_session);
        if (!started) {
            next.resumed->detach();
            co_return false;
        }
        const bool alive = co_await wait_on(connection, pending, *next.resumed, true, true, KEEP_ALIVE_INTERVAL, version, no_session, started);
        if (!alive) {
            next.resumed->detach();
            co_return false;
        }
        const bool kept = co_await send_settled(connection, *pending, *next.resumed, true, true, version, started);
        co_return kept;
    }

    // The session's GET stream: keep-alive comments until the session ends, the client leaves or
    // opens another, which takes its place.
    asio::awaitable<bool> serve_stream(std::shared_ptr<Connection> connection, const Route& next, unsigned version)
    {
        auto stop = std::make_shared<asio::steady_timer>(connection->strand);
        auto ended = std::make_shared<bool>(false);
        const auto stream = m_sessions.open_stream(next.session, [stop, ended] {
            asio::post(stop->get_executor(), [stop, ended] {
                *ended = true;
                stop->cancel();
            });
        });
        if (!stream) {
            const Reply gone = error_reply(404, -32001, "Session not found");
            const bool kept = co_await write(connection, gone, version, true);
            co_return kept;
        }
        const std::string no_session;
        bool alive = co_await start_stream(connection, version, no_session);
        if (alive && resumable(next.version)) {
            const std::string priming = priming_event(*stream);
            alive = co_await write_events(connection, priming, false);
        }
        connection->stream.expires_never();
        auto pending = std::make_shared<Pending>(connection->strand);
        // The client's end of the stream is only seen by a look at the socket: a stream it left
        // frees its place at once.
        watch_for_hang_up(connection, pending);
        auto hung_up = [pending, stop] { stop->cancel(); };
        pending->resume = hung_up;
        while (alive && !*ended && !pending->hung_up) {
            stop->expires_after(KEEP_ALIVE_INTERVAL);
            beast::error_code ignored;
            co_await stop->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            if (pending->hung_up)
                break;
            pending->resume = hung_up;
            if (!*ended) {
                const std::string comment(SSE_KEEP_ALIVE);
                alive = co_await write_events(connection, comment, false);
            }
        }
        pending->settled = true;
        pending->resume = nullptr; // it holds `pending` itself
        beast::error_code ignored;
        connection->stream.socket().cancel(ignored);
        m_sessions.close_stream(next.session, *stream);
        if (!alive || pending->hung_up)
            co_return false;
        const bool closed = co_await write_events(connection, std::string(), true);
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
                co_await linger_and_close(self, connection);
                co_return;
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
                const bool kept = co_await write(connection, *refusal, version, request.keep_alive());
                if (!kept) {
                    co_await linger_and_close(self, connection);
                    co_return;
                }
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
                co_await linger_and_close(self, connection);
                co_return;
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
            incoming.last_event_id = header(full, "Last-Event-ID");
            incoming.body = full.body();
            const Route next = route(self->m_sessions, incoming);
            for (const auto& cancelled : next.cancelled)
                abandon_approvals(self->m_bench.approvals, self->m_emit, *cancelled);
            bool keep = false;
            switch (next.kind) {
            case Route::Kind::Answer:
                keep = co_await write(connection, next.reply, version, full.keep_alive());
                break;
            case Route::Kind::Request:
                keep = co_await self->answer_request(connection, next, version);
                keep = keep && full.keep_alive();
                break;
            case Route::Kind::Batch:
                keep = co_await self->answer_batch(connection, next, version);
                keep = keep && full.keep_alive();
                break;
            case Route::Kind::Stream:
                keep = co_await self->serve_stream(connection, next, version);
                keep = keep && full.keep_alive();
                break;
            case Route::Kind::Resume:
                keep = co_await self->serve_resumed(connection, next, version);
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
    std::shared_ptr<pool::Pool> m_pool;
    std::shared_ptr<pool::Pool> m_program_pool;
    std::shared_ptr<AnswerBudget> m_budget;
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
    if (!options.on_stopped)
        options.on_stopped = [&state = host.bench.mcp_server](const ServerTask* task) { forget_runtime(state, task); };
    auto server = std::make_shared<Server>(host, io, std::move(acceptor), token, port, std::move(options));
    server->begin();
    // The thread ends once the server is aborted and its last connection is done.
    auto serve = [io] {
        sys::nice_this_thread(AGENT_THREAD_NICE);
        io->run();
    };
    if (auto started = sys::start_detached(serve); !started) {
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
