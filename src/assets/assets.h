// The page's built files, compiled into the executable brotli-compressed and looked up by the
// exact URL path; every lookup decompresses anew.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace assets {

struct Entry {
    std::string_view path; // "/index.html", "/assets/index-abc.js"
    std::string_view compressed;
};

// The table generated from ui/dist when the program is built.
std::span<const Entry> embedded();

// The file at `path` (a query string or fragment is ignored), decompressed; none when the path
// is not a key of the table or its entry does not decompress.
std::optional<std::string> lookup(std::span<const Entry> table, std::string_view path);

// A whole brotli stream, or none when it is corrupt or truncated.
std::optional<std::string> decompress(std::string_view compressed);

// The Content-Type to serve a file with, by its extension.
std::string_view content_type(std::string_view path);

// `path` without a query string or fragment.
std::string_view strip_query(std::string_view path);

} // namespace assets
