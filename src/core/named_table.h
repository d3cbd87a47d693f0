// Tables of rows with a `name`, sorted by it: the compile-time check of the order, and the
// lookup by binary search.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

namespace named_table {

// True when every name is greater than the one before it (so each name stands once).
template <class Rows>
constexpr bool sorted_and_unique(const Rows& rows)
{
    return std::adjacent_find(std::begin(rows), std::end(rows),
               [](const auto& before, const auto& after) { return !(before.name < after.name); })
        == std::end(rows);
}

// The row named `name`, or null.
template <class Rows>
constexpr auto find(const Rows& rows, std::string_view name) -> decltype(&*std::begin(rows))
{
    const auto it = std::lower_bound(std::begin(rows), std::end(rows), name,
        [](const auto& row, std::string_view wanted) { return row.name < wanted; });
    return it != std::end(rows) && it->name == name ? &*it : nullptr;
}

} // namespace named_table
