// The session table, the answers kept for clients that come back, and the routing of a request
// through sessions, versions and media types.
#include "mcp/session.h"

#include "sys/token.h"

#include <charconv>

namespace mcp {

namespace {

constexpr std::string_view JSON_TYPE = "application/json";
constexpr std::string_view STREAM_TYPE = "text/event-stream";

Reply bad_request(std::string_view message, int code = -32000)
{
    return error_reply(400, code, message);
}

Route answer_now(Reply reply)
{
    Route next;
    next.reply = std::move(reply);
    return next;
}

// 400 or 404 for a request that needs a session and names none or a dead one; else what the
// session agreed on.
std::expected<SessionInfo, Reply> session_of(SessionTable& sessions, const Incoming& request)
{
    if (!request.session_id || request.session_id->empty())
        return std::unexpected(bad_request("Bad Request: Mcp-Session-Id header is required"));
    auto info = sessions.info(*request.session_id);
    if (!info)
        return std::unexpected(error_reply(404, -32001, "Session not found"));
    return std::move(*info);
}

// The version the request speaks: its header's, which must be one the server speaks, else the
// session's.
std::expected<std::string, Reply> version_of(const Incoming& request, std::string_view agreed)
{
    if (!request.protocol_version)
        return std::string(agreed);
    if (!supported_version(*request.protocol_version))
        return std::unexpected(
            bad_request("Bad Request: Unsupported protocol version: " + std::string(*request.protocol_version)));
    return std::string(*request.protocol_version);
}

// The version a request within a session speaks, or why it has none.
std::expected<std::string, Reply> session_version(SessionTable& sessions, const Incoming& request)
{
    auto session = session_of(sessions, request);
    if (!session)
        return std::unexpected(std::move(session.error()));
    return version_of(request, session->version);
}

std::optional<ReplyMode> reply_mode(const Incoming& request)
{
    if (request.accept && names_media_type(*request.accept, STREAM_TYPE))
        return ReplyMode::Stream;
    if (request.accept && names_media_type(*request.accept, JSON_TYPE))
        return ReplyMode::Json;
    return std::nullopt;
}

Reply not_acceptable(const Json& id)
{
    return error_reply(406, -32000, "Not Acceptable: Client must accept application/json or text/event-stream", id);
}

// A notifications/cancelled names a call of the session: it is withdrawn. Any other
// notification, and a cancel that names nothing, changes nothing.
void note_cancel(SessionTable& sessions, std::string_view session, const Message& message, Route& next)
{
    if (message.method != "notifications/cancelled" || !message.params.is_object())
        return;
    const Json* id = json::find_member(message.params, "requestId");
    if (!id || !(id->is_string() || id->is_number_integer()))
        return;
    if (auto call = sessions.find_call(session, *id))
        next.cancelled.push_back(std::move(call));
}

Route post_batch(SessionTable& sessions, const Incoming& request, const Json& body)
{
    auto version = session_version(sessions, request);
    if (!version)
        return answer_now(std::move(version.error()));
    if (!takes_batches(*version))
        return answer_now(error_reply(400, INVALID_REQUEST, "Invalid Request: batches are not supported"));
    if (body.empty())
        return answer_now(error_reply(400, INVALID_REQUEST, "Invalid Request: an empty batch"));
    Route next;
    next.kind = Route::Kind::Batch;
    next.session = std::string(*request.session_id);
    next.version = *version;
    for (const Json& member : body) {
        auto message = read_message(member);
        if (!message) {
            next.batch.push_back(error_response(nullptr, message.error().code, message.error().message));
            continue;
        }
        if (message->kind == MessageKind::Notification)
            note_cancel(sessions, next.session, *message, next);
        if (message->kind != MessageKind::Request)
            continue;
        if (message->method == "initialize") {
            next.batch.push_back(error_response(
                message->id, INVALID_REQUEST, "Invalid Request: initialize starts a session and is never part of a batch"));
            continue;
        }
        next.batch.push_back(nullptr);
        next.requests.push_back(std::move(*message));
    }
    if (next.batch.empty()) {
        next.kind = Route::Kind::Answer;
        next.reply = Reply { 202, {}, {}, {}, false };
        return next;
    }
    const auto mode = reply_mode(request);
    if (!mode) {
        auto refused = answer_now(not_acceptable(nullptr));
        refused.cancelled = std::move(next.cancelled);
        return refused;
    }
    next.mode = *mode;
    return next;
}

Route post(SessionTable& sessions, const Incoming& request)
{
    if (!request.content_type || !names_media_type(*request.content_type, JSON_TYPE))
        return answer_now(error_reply(415, -32000, "Unsupported Media Type: Content-Type must be application/json"));
    // Malformed and too deeply nested bodies alike: nothing copies a value of unbounded depth.
    const auto body = json::parse(request.body);
    if (!body)
        return answer_now(error_reply(400, PARSE_ERROR, "Parse error"));
    if (body->is_array())
        return post_batch(sessions, request, *body);
    auto message = read_message(*body);
    if (!message)
        return answer_now(error_reply(400, message.error().code, message.error().message));
    const bool initialize = message->kind == MessageKind::Request && message->method == "initialize";
    if (initialize && request.session_id)
        return answer_now(
            error_reply(400, INVALID_REQUEST, "Invalid Request: initialize starts a session and names none", message->id));
    std::string version;
    if (initialize) {
        auto checked = version_of(request, PROTOCOL_VERSION);
        if (!checked)
            return answer_now(std::move(checked.error()));
        version = std::string(negotiated_version(message->params));
    } else {
        auto checked = session_version(sessions, request);
        if (!checked)
            return answer_now(std::move(checked.error()));
        version = std::move(*checked);
    }
    if (message->kind != MessageKind::Request) {
        auto accepted = answer_now(Reply { 202, {}, {}, {}, false });
        if (message->kind == MessageKind::Notification)
            note_cancel(sessions, *request.session_id, *message, accepted);
        return accepted;
    }
    Route next;
    next.kind = Route::Kind::Request;
    const auto mode = reply_mode(request);
    if (!mode)
        return answer_now(not_acceptable(message->id));
    next.mode = *mode;
    if (initialize) {
        auto session = sessions.create(version, client_name(message->params));
        if (!session)
            return answer_now(error_reply(500, INTERNAL_ERROR, "Could not make a session id", message->id));
        next.session = std::move(*session);
        next.new_session = true;
    } else {
        next.session = std::string(*request.session_id);
    }
    next.version = std::move(version);
    next.message = std::move(*message);
    return next;
}

// "<stream>-<n>" as our event ids are written: the stream and the event's place in it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> event_place(std::string_view event_id)
{
    const auto dash = event_id.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::uint64_t stream = 0;
    std::uint64_t n = 0;
    const char* const begin = event_id.data();
    const char* const end = begin + event_id.size();
    const auto first = std::from_chars(begin, begin + dash, stream);
    const auto second = std::from_chars(begin + dash + 1, end, n);
    if (dash == 0 || first.ec != std::errc() || first.ptr != begin + dash || second.ec != std::errc() || second.ptr != end)
        return std::nullopt;
    return std::pair { stream, n };
}

} // namespace

void Delivery::settle(Answer answer)
{
    std::function<void(Answer)> writer;
    {
        std::lock_guard lock(m_mutex);
        if (m_settled)
            return;
        m_settled = true;
        m_settled_at = std::chrono::steady_clock::now();
        m_answer = answer;
        writer = std::move(m_writer);
    }
    if (writer)
        return writer(std::move(answer));
    keep();
}

void Delivery::attach(std::function<void(Answer)> writer)
{
    Answer answer;
    std::function<void(Answer)> replaced;
    std::unique_ptr<AnswerBudget::Ticket> kept;
    bool settled = false;
    {
        std::lock_guard lock(m_mutex);
        settled = m_settled;
        if (settled) {
            answer = m_answer;
            // The writer counts it while it writes.
            kept = std::move(m_kept);
        } else {
            replaced = std::exchange(m_writer, std::move(writer));
        }
    }
    // The connection the client has given up on ends without the answer.
    if (replaced)
        replaced(nullptr);
    if (settled)
        writer(std::move(answer));
}

void Delivery::detach()
{
    {
        std::lock_guard lock(m_mutex);
        m_writer = nullptr;
    }
    keep();
}

void Delivery::keep()
{
    std::size_t bytes = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_budget || !m_settled || m_delivered || !m_answer || m_writer || m_kept)
            return;
        bytes = m_answer->size();
    }
    // Taken without the lock: the budget may evict another delivery, which takes its own.
    auto ticket = m_budget->hold(bytes, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->drop();
    });
    std::lock_guard lock(m_mutex);
    if (!m_delivered && !m_writer && m_answer)
        m_kept = std::move(ticket);
}

void Delivery::drop()
{
    std::unique_ptr<AnswerBudget::Ticket> kept;
    std::lock_guard lock(m_mutex);
    if (m_delivered || !m_answer)
        return;
    kept = std::move(m_kept);
    m_answer = std::make_shared<const std::string>(compact(error_response(m_request_id, INTERNAL_ERROR,
        "The answer was not taken in time and the server let it go to make room; call the tool again")));
}

void Delivery::delivered()
{
    std::unique_ptr<AnswerBudget::Ticket> kept;
    std::lock_guard lock(m_mutex);
    m_delivered = true;
    m_answer.reset();
    kept = std::move(m_kept);
}

bool Delivery::done() const
{
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

bool Delivery::stale(std::chrono::steady_clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    return m_delivered || (m_settled && now - m_settled_at > REPLAY_KEEP);
}

SessionTable::SessionTable(std::size_t capacity, std::function<void(CallScope&)> abandon, std::shared_ptr<AnswerBudget> budget)
    : m_capacity(capacity)
    , m_abandon(std::move(abandon))
    , m_budget(std::move(budget))
{
}

SessionTable::Entry* SessionTable::find(std::string_view id)
{
    const auto it = m_index.find(id);
    if (it == m_index.end())
        return nullptr;
    m_order.splice(m_order.end(), m_order, it->second);
    return &*it->second;
}

SessionTable::Ended SessionTable::take_out(std::list<Entry>::iterator entry)
{
    Ended ended { std::move(entry->stop_stream), {} };
    for (auto& [key, call] : entry->calls)
        ended.calls.push_back(std::move(call));
    m_index.erase(entry->id);
    m_order.erase(entry);
    return ended;
}

void SessionTable::finish(Ended ended)
{
    if (ended.stop_stream)
        ended.stop_stream();
    if (m_abandon)
        for (const auto& call : ended.calls)
            m_abandon(*call);
}

std::optional<std::string> SessionTable::create(std::string_view version, std::string agent)
{
    auto made = sys::random_hex(16);
    if (!made)
        return std::nullopt;
    std::string id = std::move(*made);
    Ended dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_order.size() >= m_capacity)
            dropped = take_out(m_order.begin());
        SessionInfo info { std::string(version), "agent-" + std::to_string(m_next_label++), std::move(agent) };
        m_order.push_back(Entry { id, std::move(info), 0, {}, {}, {} });
        m_index.emplace(m_order.back().id, std::prev(m_order.end()));
    }
    finish(std::move(dropped));
    return id;
}

bool SessionTable::touch(std::string_view id)
{
    std::lock_guard lock(m_mutex);
    return find(id) != nullptr;
}

std::optional<SessionInfo> SessionTable::info(std::string_view id)
{
    std::lock_guard lock(m_mutex);
    const Entry* entry = find(id);
    if (!entry)
        return std::nullopt;
    return entry->info;
}

bool SessionTable::end(std::string_view id)
{
    Ended ended;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_index.find(id);
        if (it == m_index.end())
            return false;
        ended = take_out(it->second);
    }
    finish(std::move(ended));
    return true;
}

std::optional<std::uint64_t> SessionTable::open_stream(std::string_view id, std::function<void()> stop)
{
    std::function<void()> replaced;
    std::uint64_t stream = 0;
    {
        std::lock_guard lock(m_mutex);
        Entry* entry = find(id);
        if (!entry)
            return std::nullopt;
        replaced = std::exchange(entry->stop_stream, std::move(stop));
        stream = entry->stream = m_next_stream++;
    }
    if (replaced)
        replaced();
    return stream;
}

void SessionTable::close_stream(std::string_view id, std::uint64_t stream)
{
    std::function<void()> stop;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_index.find(id);
        if (it == m_index.end() || it->second->stream != stream)
            return;
        it->second->stream = 0;
        stop = std::move(it->second->stop_stream);
    }
}

std::shared_ptr<CallScope> SessionTable::begin_call(std::string_view id, const Json& request_id)
{
    std::lock_guard lock(m_mutex);
    Entry* entry = find(id);
    if (!entry || entry->calls.size() >= MAX_CALLS_PER_SESSION)
        return nullptr;
    auto scope = std::make_shared<CallScope>();
    scope->session = entry->info.label;
    scope->agent = entry->info.agent;
    // A request id used again while the first is in flight: the later call is the one a cancel
    // names, as the client can only mean the request it still waits for.
    entry->calls[request_id.dump()] = scope;
    return scope;
}

void SessionTable::end_call(std::string_view id, const Json& request_id, const CallScope* scope)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_index.find(id);
    if (it == m_index.end())
        return;
    auto& calls = it->second->calls;
    const auto call = calls.find(request_id.dump());
    if (call != calls.end() && call->second.get() == scope)
        calls.erase(call);
}

std::shared_ptr<CallScope> SessionTable::find_call(std::string_view id, const Json& request_id)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_index.find(id);
    if (it == m_index.end())
        return nullptr;
    const auto call = it->second->calls.find(request_id.dump());
    return call == it->second->calls.end() ? nullptr : call->second;
}

std::shared_ptr<Delivery> SessionTable::new_delivery(std::string_view id, const Json& request_id)
{
    std::lock_guard lock(m_mutex);
    Entry* entry = find(id);
    auto delivery = std::make_shared<Delivery>(m_next_stream++, m_budget, request_id);
    if (!entry)
        return delivery;
    auto& kept = entry->deliveries;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(kept, [now](const auto& item) { return item.second->stale(now); });
    // The oldest goes first: past the limit the session asks for more than it comes back for.
    while (kept.size() >= MAX_REPLAYS_PER_SESSION)
        kept.erase(kept.begin());
    kept.emplace(delivery->stream, delivery);
    return delivery;
}

std::shared_ptr<Delivery> SessionTable::find_delivery(std::string_view id, std::string_view last_event_id)
{
    const auto place = event_place(last_event_id);
    if (!place)
        return nullptr;
    std::lock_guard lock(m_mutex);
    const auto it = m_index.find(id);
    if (it == m_index.end())
        return nullptr;
    const auto found = it->second->deliveries.find(place->first);
    if (found == it->second->deliveries.end() || found->second->stale(std::chrono::steady_clock::now()))
        return nullptr;
    // Past the priming event the client has the answer already.
    if (place->second > 0) {
        found->second->delivered();
        return nullptr;
    }
    return found->second;
}

std::size_t SessionTable::size()
{
    std::lock_guard lock(m_mutex);
    return m_order.size();
}

bool resumable(std::string_view version)
{
    return version >= std::string_view("2025-11-25");
}

Route route(SessionTable& sessions, const Incoming& request)
{
    if (request.method == "POST")
        return post(sessions, request);
    auto version = session_version(sessions, request);
    if (!version)
        return answer_now(std::move(version.error()));
    if (request.method == "DELETE") {
        sessions.end(*request.session_id);
        return answer_now(Reply { 200, {}, {}, {}, false });
    }
    if (!request.accept || !names_media_type(*request.accept, STREAM_TYPE))
        return answer_now(error_reply(406, -32000, "Not Acceptable: Client must accept text/event-stream"));
    Route next;
    next.kind = Route::Kind::Stream;
    next.session = std::string(*request.session_id);
    next.version = std::move(*version);
    next.mode = ReplyMode::Stream;
    if (request.last_event_id)
        if (auto delivery = sessions.find_delivery(next.session, *request.last_event_id)) {
            next.kind = Route::Kind::Resume;
            next.resumed = std::move(delivery);
        }
    return next;
}

} // namespace mcp
