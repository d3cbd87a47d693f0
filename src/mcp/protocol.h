// The MCP protocol over JSON-RPC 2.0: what a client's message is, and the answers to
// initialize, ping, tools/list and tools/call.
#pragma once

#include "core/json.h"
#include "mcp/answer.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

struct BrambleyardMcp;

// The protocol versions the server speaks, newest first: initialize answers the client's when it
// is one of them, else the newest.
inline constexpr std::string_view PROTOCOL_VERSION = "2025-11-25";
inline constexpr std::string_view PROTOCOL_VERSIONS[] = { "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05" };
inline constexpr std::string_view SERVER_NAME = "brambleyard";
inline constexpr std::string_view SERVER_VERSION = "0.1.0";
extern const std::string_view INSTRUCTIONS;

enum class MessageKind { Request, Notification, Response };

struct Message {
    MessageKind kind = MessageKind::Request;
    Json id;            // a request's or a response's id
    std::string method; // a request's or a notification's method
    Json params;        // null when absent
};

// One JSON-RPC message; a batch or anything else is an invalid request.
std::expected<Message, ProtocolError> read_message(const Json& body);

// The versions a client may name in MCP-Protocol-Version.
bool supported_version(std::string_view version);

// The version initialize agrees on for these params: the one the client asks for when the server
// speaks it, else the newest.
std::string_view negotiated_version(const Json& params);

// Whether a session of this version may send a JSON-RPC batch (only 2025-03-26 had them).
bool takes_batches(std::string_view version);

// The name the client gave in initialize's clientInfo, or empty.
std::string client_name(const Json& params);

// The JSON-RPC response to a request; tools/call runs the tool's body, waiting on this thread for
// any approval it needs.
Json answer(BrambleyardMcp& handler, const Message& request);

// A tools/call that holds no thread while the user decides: `done` is told the response once, or
// nothing when the agent cancelled the call.
void answer_tool_call(std::shared_ptr<BrambleyardMcp> handler, const Message& request,
    std::function<void(std::optional<Json> response)> done);

Json error_response(const Json& id, int code, std::string_view message);

// A tools/call's response: the tool's text item, or the protocol error.
Json tool_response(const Json& id, ToolAnswer answer);

} // namespace mcp
