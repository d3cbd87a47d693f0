// The browser tool's address rules.
#pragma once

#include <string>
#include <string_view>

namespace mcp::tools {

// Where text that is no address is searched: scheme and host.
inline constexpr std::string_view SEARCH_BASE = "https://www.google.com";

// Query-string form: unreserved ASCII kept, a space as "+", every other byte as %XX.
std::string encode_query(std::string_view text);

// The address for trimmed, non-empty text; the rules are tried in order, case-sensitively.
std::string navigation_address(std::string_view text, std::string_view search_base = SEARCH_BASE);

} // namespace mcp::tools
