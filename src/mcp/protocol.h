// The MCP protocol over JSON-RPC 2.0: what a client's message is, and the answers to
// initialize, ping, tools/list and tools/call.
#pragma once

#include "core/json.h"
#include "mcp/answer.h"

#include <expected>
#include <string>
#include <string_view>

namespace mcp {

struct BrambleyardMcp;

inline constexpr std::string_view PROTOCOL_VERSION = "2025-11-25";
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

// The JSON-RPC response to a request; tools/call runs the tool's body, which may block.
Json answer(BrambleyardMcp& handler, const Message& request);

Json error_response(const Json& id, int code, std::string_view message);

} // namespace mcp
