// How a tool body answers: a result for the agent (text, maybe flagged as an error) or a
// protocol error, and the helpers every body uses to make them.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

// JSON-RPC error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

struct ProtocolError {
    int code = INTERNAL_ERROR;
    std::string message;
};

// One text item, flagged as an error or not.
struct ToolResult {
    std::string text;
    bool is_error = false;
};

// An action that waits for the user's approval, and the rest of the call after it.
struct Gate;

// A tool result, or a protocol error. An error text (`fail`, or one that TRY passes up) is the
// agent's to read: a tool result flagged as an error. With a gate the call has no answer yet:
// it asks the user first and the gate's continuation answers.
struct [[nodiscard]] ToolAnswer : std::expected<ToolResult, ProtocolError> {
    using std::expected<ToolResult, ProtocolError>::expected;
    ToolAnswer(std::unexpected<std::string> error)
        : std::expected<ToolResult, ProtocolError>(ToolResult { std::move(error.error()), true })
    {
    }
    std::shared_ptr<Gate> gate;
};

// A failure the agent reads as the tool's answer.
ToolAnswer tool_error(std::string message);

enum class KeyOrder { Sorted, AsWritten };

// A success: the value written as two-space indented JSON. A value the tool built prints its
// keys sorted at every level; records written directly keep their own order (AsWritten).
// Invalid UTF-8 in texts becomes U+FFFD.
ToolAnswer success_json(const Json& value, KeyOrder order = KeyOrder::Sorted);

// The trimmed text when it is given and not blank, else the protocol error "<name> is required".
std::expected<std::string, ProtocolError> required(const std::optional<std::string>& value, std::string_view name);

} // namespace mcp
