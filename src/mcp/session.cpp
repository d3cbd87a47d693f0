// The session table and the routing of a request through sessions, versions and media types.
#include "mcp/session.h"

#include <openssl/rand.h>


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

// 400 or 404 for a request that needs a session and names none or a dead one.
std::optional<Reply> session_problem(SessionTable& sessions, const Incoming& request)
{
    if (!request.session_id || request.session_id->empty())
        return bad_request("Bad Request: Mcp-Session-Id header is required");
    if (!sessions.touch(*request.session_id))
        return error_reply(404, -32001, "Session not found");
    return std::nullopt;
}

std::optional<Reply> version_problem(const Incoming& request)
{
    if (request.protocol_version && !supported_version(*request.protocol_version))
        return bad_request("Bad Request: Unsupported protocol version: " + std::string(*request.protocol_version));
    return std::nullopt;
}

Route post(SessionTable& sessions, const Incoming& request)
{
    if (!request.content_type || !names_media_type(*request.content_type, JSON_TYPE))
        return answer_now(error_reply(415, -32000, "Unsupported Media Type: Content-Type must be application/json"));
    // Malformed and too deeply nested bodies alike: nothing copies a value of unbounded depth.
    const auto body = json::parse(request.body);
    if (!body)
        return answer_now(error_reply(400, PARSE_ERROR, "Parse error"));
    auto message = read_message(*body);
    if (!message)
        return answer_now(error_reply(400, message.error().code, message.error().message));
    const bool initialize = message->kind == MessageKind::Request && message->method == "initialize";
    if (initialize && request.session_id)
        return answer_now(
            error_reply(400, INVALID_REQUEST, "Invalid Request: initialize starts a session and names none", message->id));
    if (!initialize)
        if (auto problem = session_problem(sessions, request))
            return answer_now(std::move(*problem));
    if (auto problem = version_problem(request))
        return answer_now(std::move(*problem));
    if (message->kind != MessageKind::Request)
        return answer_now(Reply { 202, {}, {}, {}, false });
    Route next;
    next.kind = Route::Kind::Request;
    if (request.accept && names_media_type(*request.accept, STREAM_TYPE))
        next.mode = ReplyMode::Stream;
    else if (request.accept && names_media_type(*request.accept, JSON_TYPE))
        next.mode = ReplyMode::Json;
    else
        return answer_now(error_reply(
            406, -32000, "Not Acceptable: Client must accept application/json or text/event-stream", message->id));
    if (initialize) {
        auto session = sessions.create();
        if (!session)
            return answer_now(error_reply(500, INTERNAL_ERROR, "Could not make a session id", message->id));
        next.session = std::move(*session);
        next.new_session = true;
    } else {
        next.session = std::string(*request.session_id);
    }
    next.message = std::move(*message);
    return next;
}

} // namespace

std::optional<std::string> random_hex(std::size_t bytes)
{
    std::string random(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(bytes)) != 1)
        return std::nullopt;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : random) {
        text += HEX[b >> 4];
        text += HEX[b & 15];
    }
    return text;
}

SessionTable::SessionTable(std::size_t capacity)
    : m_capacity(capacity)
{
}

std::optional<std::string> SessionTable::create()
{
    auto made = random_hex(16);
    if (!made)
        return std::nullopt;
    std::string id = std::move(*made);
    std::function<void()> stop_dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_order.size() >= m_capacity) {
            stop_dropped = std::move(m_order.front().stop_stream);
            m_index.erase(m_order.front().id);
            m_order.pop_front();
        }
        m_order.push_back(Entry { id, false, {} });
        m_index.emplace(m_order.back().id, std::prev(m_order.end()));
    }
    if (stop_dropped)
        stop_dropped();
    return id;
}

bool SessionTable::touch(std::string_view id)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_index.find(id);
    if (it == m_index.end())
        return false;
    m_order.splice(m_order.end(), m_order, it->second);
    return true;
}

bool SessionTable::end(std::string_view id)
{
    std::function<void()> stop;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_index.find(id);
        if (it == m_index.end())
            return false;
        stop = std::move(it->second->stop_stream);
        const auto entry = it->second;
        m_index.erase(it);
        m_order.erase(entry);
    }
    if (stop)
        stop();
    return true;
}

bool SessionTable::open_stream(std::string_view id, std::function<void()> stop)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_index.find(id);
    if (it == m_index.end() || it->second->streaming)
        return false;
    it->second->streaming = true;
    it->second->stop_stream = std::move(stop);
    return true;
}

void SessionTable::close_stream(std::string_view id)
{
    std::function<void()> stop;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_index.find(id);
        if (it == m_index.end())
            return;
        it->second->streaming = false;
        stop = std::move(it->second->stop_stream);
    }
}

std::size_t SessionTable::size()
{
    std::lock_guard lock(m_mutex);
    return m_order.size();
}

Route route(SessionTable& sessions, const Incoming& request)
{
    if (request.method == "POST")
        return post(sessions, request);
    if (auto problem = session_problem(sessions, request))
        return answer_now(std::move(*problem));
    if (auto problem = version_problem(request))
        return answer_now(std::move(*problem));
    if (request.method == "DELETE") {
        sessions.end(*request.session_id);
        return answer_now(Reply { 200, {}, {}, {}, false });
    }
    if (!request.accept || !names_media_type(*request.accept, STREAM_TYPE))
        return answer_now(error_reply(406, -32000, "Not Acceptable: Client must accept text/event-stream"));
    Route next;
    next.kind = Route::Kind::Stream;
    next.session = std::string(*request.session_id);
    return next;
}

} // namespace mcp
