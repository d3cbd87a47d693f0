// The MCP request reader: a POST body with the token shown, as the listener hands it on, routed
// through the sessions. The first byte picks the headers; the rest is the body. Whatever the
// bytes, a body that is no JSON or nests past the parser's limit is the JSON-RPC parse error,
// any other gets some other answer or goes on as a request (or, in a session that takes them,
// as a batch), and every answer is JSON.
#include "mcp/session.h"

#include "check.h"

#include <cstdint>

namespace {

bool parse_error(const mcp::Reply& reply)
{
    const auto body = json::parse(reply.body);
    const Json* error = body ? json::find_member(*body, "error") : nullptr;
    const Json* code = error ? json::find_member(*error, "code") : nullptr;
    return code && *code == mcp::PARSE_ERROR;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned flags = data[0];
    const std::string_view body = fuzz_bytes(data + 1, size - 1);

    mcp::SessionTable sessions(4);
    // A session of the one version that took batches, or of the newest.
    const auto session = sessions.create((flags & 32) ? "2025-03-26" : mcp::PROTOCOL_VERSION);
    FUZZ_CHECK(session.has_value());
    mcp::Incoming request;
    request.method = "POST";
    request.content_type = (flags & 1) ? "application/json; charset=utf-8" : "application/json";
    request.accept = (flags & 2) ? "text/event-stream" : "application/json";
    if (flags & 4)
        request.session_id = *session;
    if (flags & 8)
        request.protocol_version = (flags & 16) ? "2025-06-18" : "1999-01-01";
    request.body = body;

    const mcp::Route next = mcp::route(sessions, request);
    // An oracle that shares no code with the reader: nlohmann's own parse, which never recurses
    // (but would stop at a NUL byte), and the brackets counted.
    const Json parsed = Json::parse(body, nullptr, false);
    const bool readable = !parsed.is_discarded() && body.find('\0') == std::string_view::npos
        && nesting_depth(body) <= json::MAX_DEPTH;
    if (!readable) {
        FUZZ_CHECK(next.kind == mcp::Route::Kind::Answer);
        FUZZ_CHECK(next.reply.status == 400);
        FUZZ_CHECK(parse_error(next.reply));
        return 0;
    }
    if (next.kind == mcp::Route::Kind::Answer) {
        FUZZ_CHECK(next.reply.status != 200);
        FUZZ_CHECK(next.reply.content_type.empty() || json::parse(next.reply.body).has_value());
        FUZZ_CHECK(!next.reply.content_type.empty() || next.reply.status == 202);
        FUZZ_CHECK(!parse_error(next.reply));
        return 0;
    }
    if (next.kind == mcp::Route::Kind::Batch) {
        // Only a session that speaks 2025-03-26, whatever the header says, and each member in
        // its place: a request to answer or an error, initialize never among the requests.
        FUZZ_CHECK(parsed.is_array() && !parsed.empty() && (flags & 4) && next.session == *session);
        FUZZ_CHECK(mcp::takes_batches(next.version));
        std::size_t to_answer = 0;
        for (const Json& slot : next.batch) {
            to_answer += slot.is_null();
            FUZZ_CHECK(slot.is_null() || slot.contains("error"));
        }
        FUZZ_CHECK(to_answer == next.requests.size());
        for (const auto& member : next.requests)
            FUZZ_CHECK(member.method != "initialize");
        return 0;
    }
    // Only a request goes on, to the session it named or to the one initialize made.
    FUZZ_CHECK(next.kind == mcp::Route::Kind::Request);
    FUZZ_CHECK(parsed.is_object() && parsed.contains("id") && parsed.contains("method"));
    FUZZ_CHECK(parsed["method"] == next.message.method);
    FUZZ_CHECK(next.message.id == parsed["id"]);
    if (next.message.method == "initialize") {
        FUZZ_CHECK(next.new_session && !(flags & 4) && next.session != *session);
    } else {
        FUZZ_CHECK(!next.new_session && next.session == *session);
    }
    FUZZ_CHECK((next.mode == mcp::ReplyMode::Stream) == ((flags & 2) != 0));
    return 0;
}
