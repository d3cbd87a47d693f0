// The tool answer helpers and the process-wide identifier counter.
#include "mcp/answer.h"

#include "core/text.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace mcp {

namespace {

std::atomic<std::uint64_t> ID_COUNTER { 0 };

std::string hex(std::uint64_t number)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), DIGITS[number & 15]);
        number >>= 4;
    } while (number);
    return digits;
}

} // namespace

ToolAnswer tool_error(std::string message)
{
    return ToolResult { std::move(message), true };
}

Json sort_keys(const Json& value)
{
    if (value.is_array()) {
        Json items = Json::array();
        for (const Json& item : value)
            items.push_back(sort_keys(item));
        return items;
    }
    if (!value.is_object())
        return value;
    std::vector<std::pair<std::string_view, const Json*>> members;
    for (auto it = value.begin(); it != value.end(); ++it)
        members.emplace_back(it.key(), &*it);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json sorted = Json::object();
    for (const auto& [key, member] : members)
        sorted[std::string(key)] = sort_keys(*member);
    return sorted;
}

ToolAnswer success_json(const Json& value, KeyOrder order)
{
    const Json& written = order == KeyOrder::Sorted ? sort_keys(value) : value;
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

std::string unique_id(std::string_view prefix)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::uint64_t millis = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
    const std::uint64_t count = ID_COUNTER.fetch_add(1);
    return std::string(prefix) + "-" + hex(millis) + "-" + hex(count);
}

} // namespace mcp
