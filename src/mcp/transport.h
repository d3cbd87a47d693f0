// The streamable-HTTP transport's rules, apart from the sockets: which requests get in, which
// status each refusal gets, and how answers are framed. Plain types, so tests need no network.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mcp {

inline constexpr std::size_t BODY_LIMIT = 4 * 1024 * 1024;
inline constexpr std::size_t HEADER_LIMIT = 16 * 1024;
inline constexpr std::string_view MCP_PATH = "/mcp";
inline constexpr std::string_view UNAUTHORIZED_TEXT = "Missing or invalid bearer token";

// "Bearer <token>", checked byte by byte in constant time after the shape.
bool bearer_matches(std::optional<std::string_view> authorization, std::string_view token);

// Whether a Content-Type or Accept header names this media type (parameters allowed).
bool names_media_type(std::string_view header, std::string_view type);

// An answer as the socket layer writes it.
struct Reply {
    int status = 200;
    std::string content_type; // empty: no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false; // the connection ends after this answer
};

// The request head as the checks see it; absent headers are nullopt.
struct RequestHead {
    std::string_view method;
    std::string_view target;
    std::optional<std::string_view> authorization;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::uint64_t> content_length;
};

// The checks made before a body is read, in order: Host and Origin (403, closes), token (401,
// closes), path (404), method (405), declared length (413, closes). None: read the body. The Host must
// name this listener (127.0.0.1, localhost or [::1]); an Origin, when there is one, too.
std::optional<Reply> check_head(const RequestHead& head, std::string_view token, std::uint16_t port);

Reply text_reply(int status, std::string_view text, bool close = false);
// A JSON-RPC error answer with id null, or the id given.
Reply error_reply(int status, int code, std::string_view message, const Json& id = nullptr);
Reply too_large();
Reply headers_too_large();
// Every connection the listener keeps is taken: come back in a second.
Reply busy();

// One SSE event carrying a JSON-RPC message, and the comment that keeps a stream alive.
std::string sse_event(const Json& message);
inline constexpr std::string_view SSE_KEEP_ALIVE = ": keep-alive\n\n";

// Compact JSON with invalid UTF-8 replaced, as every answer is written.
std::string compact(const Json& message);

} // namespace mcp
