// The tool answer helpers.
#include "mcp/answer.h"

#include "core/text.h"

#include <algorithm>
#include <vector>

namespace mcp {

ToolAnswer tool_error(std::string message)
{
    return ToolResult { std::move(message), true };
}

ToolAnswer success_json(const Json& value, KeyOrder order)
{
    const Json& written = order == KeyOrder::Sorted ? json::sort_keys(value) : value;
    return ToolResult { written.dump(2, ' ', false, Json::error_handler_t::replace), false };
}

std::expected<std::string, ProtocolError> required(const std::optional<std::string>& value, std::string_view name)
{
    if (value) {
        const auto trimmed = text::trim(*value);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::unexpected(ProtocolError { INVALID_PARAMS, std::string(name) + " is required" });
}

} // namespace mcp
