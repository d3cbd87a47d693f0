// The transport's checks and framing.
#include "mcp/transport.h"

#include "core/text.h"
#include "http/loopback.h"

#include <openssl/crypto.h>

namespace mcp {

namespace {

std::string_view trim_spaces(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

} // namespace

bool bearer_matches(std::optional<std::string_view> authorization, std::string_view token)
{
    constexpr std::string_view SCHEME = "Bearer ";
    if (!authorization || authorization->empty())
        return false;
    const std::string_view value = *authorization;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126))
            return false;
    }
    if (value.size() != SCHEME.size() + token.size() || !value.starts_with(SCHEME))
        return false;
    return CRYPTO_memcmp(value.data() + SCHEME.size(), token.data(), token.size()) == 0;
}

bool names_media_type(std::string_view header, std::string_view type)
{
    // A list of media ranges, each possibly with parameters: "application/json; charset=utf-8".
    while (!header.empty()) {
        const auto comma = header.find(',');
        std::string_view range = header.substr(0, comma);
        range = trim_spaces(range.substr(0, range.find(';')));
        if (text::lower_ascii(range) == type)
            return true;
        if (comma == std::string_view::npos)
            break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

Reply text_reply(int status, std::string_view text, bool close)
{
    return Reply { status, "text/plain; charset=utf-8", std::string(text), {}, close };
}

std::string compact(const Json& message)
{
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Reply error_reply(int status, int code, std::string_view message, const Json& id)
{
    const Json body = { { "jsonrpc", "2.0" }, { "id", id }, { "error", { { "code", code }, { "message", message } } } };
    return Reply { status, "application/json", compact(body), {}, false };
}

Reply too_large()
{
    return text_reply(413, "Payload Too Large: the body is limited to 4 MiB", true);
}

Reply headers_too_large()
{
    return text_reply(431, "Request Header Fields Too Large: the header is limited to 16 KiB", true);
}

Reply busy()
{
    auto reply = text_reply(503, "Service Unavailable: too many connections, try again shortly", true);
    reply.headers.emplace_back("Retry-After", "1");
    return reply;
}

std::optional<Reply> check_head(const RequestHead& head, std::string_view token, std::uint16_t port)
{
    // A page of a foreign site is turned away for what it is before anything about the token is
    // said, as the transport requires of a bad Origin.
    constexpr auto NAMES = ::http::LoopbackNames::AnyCaseWithIpv6;
    const bool origin_allowed = !head.origin || ::http::origin_allowed(*head.origin, port, NAMES);
    if (!head.host || !::http::host_allowed(*head.host, port, NAMES) || !origin_allowed)
        return text_reply(403, "Forbidden: the Host or Origin is not this server", true);
    if (!bearer_matches(head.authorization, token))
        return text_reply(401, UNAUTHORIZED_TEXT, true);
    const std::string_view path = head.target.substr(0, head.target.find('?'));
    if (path != MCP_PATH)
        return text_reply(404, "Not Found");
    if (head.method != "POST" && head.method != "GET" && head.method != "DELETE") {
        auto reply = text_reply(405, "Method Not Allowed");
        reply.headers.emplace_back("Allow", "GET, POST, DELETE");
        return reply;
    }
    if (head.content_length && *head.content_length > BODY_LIMIT)
        return too_large();
    return std::nullopt;
}

std::string sse_event(const Json& message)
{
    return "data: " + compact(message) + "\n\n";
}

} // namespace mcp
