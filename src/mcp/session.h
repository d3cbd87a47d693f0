// MCP sessions: made by initialize, named by Mcp-Session-Id on every later request, ended by
// DELETE, and what the transport does with a request once its head and body are in.
#pragma once

#include "mcp/protocol.h"
#include "mcp/transport.h"

#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mcp {

inline constexpr std::size_t MAX_SESSIONS = 1000;

// The live sessions, least recently used first out when a new one would pass the limit.
class SessionTable {
public:
    explicit SessionTable(std::size_t capacity = MAX_SESSIONS);

    // A new session: 128 random bits in hex, unrelated to the token; none without random bytes.
    std::optional<std::string> create();
    // Whether the session lives; marks it used.
    bool touch(std::string_view id);
    // Ends the session and its event stream; false when there was none.
    bool end(std::string_view id);
    // Registers the session's one GET stream and how to stop it; false when it has one.
    bool open_stream(std::string_view id, std::function<void()> stop);
    void close_stream(std::string_view id);
    std::size_t size();

private:
    struct Entry {
        std::string id;
        bool streaming = false;
        std::function<void()> stop_stream;
    };
    std::size_t m_capacity;
    std::mutex m_mutex; // guards m_order and m_index
    std::list<Entry> m_order; // least recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;
};

// A request after the head checks, its body read.
struct Incoming {
    std::string_view method;
    std::optional<std::string_view> content_type;
    std::optional<std::string_view> accept;
    std::optional<std::string_view> session_id;
    std::optional<std::string_view> protocol_version;
    std::string_view body;
};

enum class ReplyMode { Json, Stream };

// What the transport does next.
struct Route {
    enum class Kind { Answer, Request, Stream } kind = Kind::Answer;
    Reply reply;           // Answer: written as it is
    Message message;       // Request: the JSON-RPC request to answer
    ReplyMode mode = ReplyMode::Json;
    std::string session;   // Request, Stream: the session; a new one is sent in Mcp-Session-Id
    bool new_session = false;
};

Route route(SessionTable& sessions, const Incoming& request);

} // namespace mcp
