// MCP sessions: made by initialize, named by Mcp-Session-Id on every later request, ended by
// DELETE; each keeps the version it agreed on, its calls in flight (which a cancel names) and
// the answers of its event streams until they reach the client, and what the transport does
// with a request once its head and body are in.
#pragma once

#include "mcp/budget.h"
#include "mcp/protocol.h"
#include "mcp/state.h"
#include "mcp/transport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mcp {

inline constexpr std::size_t MAX_SESSIONS = 1000;
// A session's calls that wait for an answer (queued, running or waiting for the user) at once;
// past that a request is answered at once, so one agent cannot fill the server.
inline constexpr std::size_t MAX_CALLS_PER_SESSION = 16;
// How long an answer that its event stream could not deliver waits for the client to come back
// for it with Last-Event-ID, and how many such answers a session keeps.
inline constexpr auto REPLAY_KEEP = std::chrono::minutes(5);
inline constexpr std::size_t MAX_REPLAYS_PER_SESSION = 32;

// A response's JSON text, shared by whoever sends or keeps it; none for a call the agent cancelled.
using Answer = std::shared_ptr<const std::string>;

// One answer on its way over an event stream, kept by its session for a client that comes back
// for it, under the server's answer budget. Any thread.
class Delivery : public std::enable_shared_from_this<Delivery> {
public:
    explicit Delivery(std::uint64_t stream, std::shared_ptr<AnswerBudget> budget = nullptr, Json request_id = nullptr)
        : stream(stream)
        , m_budget(std::move(budget))
        , m_request_id(std::move(request_id))
    {
    }
    const std::uint64_t stream; // the number in its events' ids, "<stream>-<n>"

    // The answer once it is known: told to the writer, or kept for the next one.
    void settle(Answer answer);
    // The writer that sends the answer, told it once it is known (at once when it is); it
    // replaces any writer before it, which is told nothing (none) and ends.
    void attach(std::function<void(Answer answer)> writer);
    // The writer is gone: the answer waits for the client to come back.
    void detach();
    // The answer reached the client: nothing more to keep.
    void delivered();
    bool done() const;
    // Settled and not taken for longer than REPLAY_KEEP.
    bool stale(std::chrono::steady_clock::time_point now) const;

private:
    // Counts a kept answer against the budget; called without the lock.
    void keep();
    // The budget needed the room: the client that comes back learns the answer is gone.
    void drop();

    const std::shared_ptr<AnswerBudget> m_budget;
    const Json m_request_id;
    mutable std::mutex m_mutex; // guards the fields below
    bool m_settled = false;
    bool m_delivered = false;
    Answer m_answer;
    std::function<void(Answer)> m_writer;
    std::unique_ptr<AnswerBudget::Ticket> m_kept;
    std::chrono::steady_clock::time_point m_settled_at;
};

struct SessionInfo {
    std::string version; // the protocol version initialize agreed on
    std::string label;   // "agent-<n>", how the prompt tells sessions apart
    std::string agent;   // the client's name from initialize
};

// The live sessions, least recently used first out when a new one would pass the limit.
class SessionTable {
public:
    // `abandon` is told each call in flight of a session that ends (DELETE, or pushed out), whose
    // agent can no longer receive an answer.
    explicit SessionTable(std::size_t capacity = MAX_SESSIONS, std::function<void(CallScope&)> abandon = nullptr,
        std::shared_ptr<AnswerBudget> budget = nullptr);

    // A new session: 128 random bits in hex, unrelated to the token; none without random bytes.
    std::optional<std::string> create(std::string_view version = PROTOCOL_VERSION, std::string agent = {});
    // Whether the session lives; marks it used.
    bool touch(std::string_view id);
    // What the session agreed on; marks it used. None when it does not live.
    std::optional<SessionInfo> info(std::string_view id);
    // Ends the session, its event stream and its calls in flight; false when there was none.
    bool end(std::string_view id);

    // Registers the session's one GET stream and how to stop it: a stream opened before is
    // stopped, as the client has let it go. The number that closes it, or none for no session.
    std::optional<std::uint64_t> open_stream(std::string_view id, std::function<void()> stop);
    void close_stream(std::string_view id, std::uint64_t stream);

    // A call the session sends: its scope, which a cancel of that request id marks; none past
    // MAX_CALLS_PER_SESSION, or for a session that does not live.
    std::shared_ptr<CallScope> begin_call(std::string_view id, const Json& request_id);
    void end_call(std::string_view id, const Json& request_id, const CallScope* scope);
    // The call in flight under that request id, for a cancel.
    std::shared_ptr<CallScope> find_call(std::string_view id, const Json& request_id);

    // A new event stream's delivery of the answer to `request_id`, kept until it has reached the
    // client or gone stale.
    std::shared_ptr<Delivery> new_delivery(std::string_view id, const Json& request_id = nullptr);
    // The delivery a Last-Event-ID ("<stream>-<n>") names in this session, if it is kept.
    std::shared_ptr<Delivery> find_delivery(std::string_view id, std::string_view last_event_id);

    std::size_t size();

private:
    struct Entry {
        std::string id;
        SessionInfo info;
        std::uint64_t stream = 0; // the GET stream open now, 0 for none
        std::function<void()> stop_stream;
        std::map<std::string, std::shared_ptr<CallScope>> calls; // by the request id's JSON text
        std::map<std::uint64_t, std::shared_ptr<Delivery>> deliveries;
    };
    // Out of the table, under the lock; what it held is let go of after the lock.
    struct Ended {
        std::function<void()> stop_stream;
        std::vector<std::shared_ptr<CallScope>> calls;
    };
    Ended take_out(std::list<Entry>::iterator entry);
    void finish(Ended ended);
    Entry* find(std::string_view id);

    std::size_t m_capacity;
    std::function<void(CallScope&)> m_abandon;
    std::shared_ptr<AnswerBudget> m_budget;
    std::mutex m_mutex; // guards the fields below
    std::list<Entry> m_order; // least recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;
    std::uint64_t m_next_stream = 1; // stream numbers are unique in the process
    std::uint64_t m_next_label = 1;
};

// A request after the head checks, its body read.
struct Incoming {
    std::string_view method;
    std::optional<std::string_view> content_type;
    std::optional<std::string_view> accept;
    std::optional<std::string_view> session_id;
    std::optional<std::string_view> protocol_version;
    std::optional<std::string_view> last_event_id;
    std::string_view body;
};

enum class ReplyMode { Json, Stream };

// What the transport does next.
struct Route {
    enum class Kind { Answer, Request, Batch, Stream, Resume } kind = Kind::Answer;
    Reply reply;                   // Answer: written as it is
    Message message;               // Request: the JSON-RPC request to answer
    std::vector<Json> batch;       // Batch: each member's response, or null for a request to answer
    std::vector<Message> requests; // Batch: the requests to answer, in order
    ReplyMode mode = ReplyMode::Json;
    std::string session;           // Request, Batch, Stream, Resume: the session; a new one is sent in Mcp-Session-Id
    bool new_session = false;
    std::string version;           // the version the request speaks
    std::shared_ptr<Delivery> resumed; // Resume: the delivery a Last-Event-ID names
    // Calls a notifications/cancelled named: the server withdraws what they wait for.
    std::vector<std::shared_ptr<CallScope>> cancelled;
};

Route route(SessionTable& sessions, const Incoming& request);

// Whether answers of this version carry event ids, a priming event and can be resumed.
bool resumable(std::string_view version);

} // namespace mcp
