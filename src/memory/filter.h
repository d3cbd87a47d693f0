// The indexing file filter: the rules that keep build output, dependencies, lock files, large,
// binary or non-UTF-8 files and files that look like credentials out of the memory. Pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace memory::indexer {

// Raised with every change to the rules below: a pass takes an unchanged file on its earlier
// verdict only when that was made under the same rules.
inline constexpr std::int64_t FILTER_RULES_VERSION = 1;

// Path rules, before the file is opened: excluded folders at any depth, lock files.
bool is_excluded_path(std::string_view relative_path, std::string_view file_name);

// Size rule, on the file's metadata: a file of exactly the limit is taken.
bool is_too_large(std::uint64_t length, std::uint64_t max_file_bytes);

// Content rules, on the bytes read, in the order the pass applies them.
bool is_binary(std::string_view bytes);
bool is_not_utf8(std::string_view bytes);
bool is_sensitive_file(const std::filesystem::path& file_name, std::string_view content);

// One line assigns a secret-looking value to a key such as STRIPE_API_KEY.
bool has_secret_assignment(std::string_view content);

} // namespace memory::indexer
