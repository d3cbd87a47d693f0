// Reading a launcher's captured output: its lines, the logs action's filter and the health
// summary's recent error lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp::tools {

struct LogLines {
    std::string text; // the kept lines joined with line feeds
    std::size_t count = 0;
    std::optional<std::string> query; // lowered
};

// The lines holding the query (in any case, full Unicode lower-casing), then the last `tail` of them: 120 when not
// given, at least 1, at most 500.
LogLines filter_log(std::string_view log, const std::optional<std::string>& query, std::optional<std::uint64_t> tail);

// The last 20 lines naming an error, failure, panic, fatal or exception, oldest first.
std::vector<std::string> recent_errors(std::string_view log);

} // namespace mcp::tools
