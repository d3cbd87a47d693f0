// How much one request may ask of a space's memory: the defaults and caps that the page's
// commands and the agents' tools both apply.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace memory::limits {

inline constexpr std::uint64_t SEARCH_DEFAULT = 30;
inline constexpr std::uint64_t SEARCH_MAX = 100;
inline constexpr std::uint64_t SYMBOL_DEFAULT = 20;
inline constexpr std::uint64_t GRAPH_DEFAULT = 50;
inline constexpr std::uint64_t GRAPH_MAX = 200;
inline constexpr std::uint64_t BUDGET_DEFAULT = 4000;
inline constexpr std::uint64_t BUDGET_MIN = 256;
inline constexpr std::uint64_t BUDGET_MAX = 32000;
// The settings' largest indexed file, in KiB.
inline constexpr std::uint64_t FILE_KB_MIN = 64;
inline constexpr std::uint64_t FILE_KB_MAX = 10240;

// Search hits: as asked, at most SEARCH_MAX; SEARCH_DEFAULT when not asked.
inline std::uint64_t search_hits(std::optional<std::uint64_t> asked)
{
    return asked ? std::min(*asked, SEARCH_MAX) : SEARCH_DEFAULT;
}

// The hits searched for a symbol look-up.
inline std::uint64_t symbol_hits(std::optional<std::uint64_t> asked)
{
    return asked ? std::min(*asked, SEARCH_MAX) : SYMBOL_DEFAULT;
}

inline std::uint64_t graph_nodes(std::optional<std::uint64_t> asked)
{
    return asked ? std::min(*asked, GRAPH_MAX) : GRAPH_DEFAULT;
}

// A task context's token budget, within [BUDGET_MIN, BUDGET_MAX].
inline std::uint64_t token_budget(std::optional<std::uint64_t> asked)
{
    return std::clamp(asked.value_or(BUDGET_DEFAULT), BUDGET_MIN, BUDGET_MAX);
}

inline std::uint64_t max_file_bytes(std::uint64_t kilobytes)
{
    return std::clamp(kilobytes, FILE_KB_MIN, FILE_KB_MAX) * 1024;
}

} // namespace memory::limits
