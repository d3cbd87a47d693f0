// The names skipped wherever they stand, without reading any ignore file: dependency, build and
// cache folders and the desktop's own droppings. One table holds them, with a column for each
// door: the page's listings and searches, and the memory's index.
#pragma once

#include <string_view>

namespace ignore {

// Kept out of the page's folder listings and file searches: an entry whose whole name is one of
// these, compared exactly and case-sensitively; a folder of that name is not searched.
bool is_skipped_in_listing(std::string_view name);

// Kept out of the memory's index: a file with any path component (its own name included) that is
// one of these, compared in ASCII case (packages/web/Dist/app.js too).
bool is_skipped_in_index(std::string_view component);

} // namespace ignore
