// The indexing file filter: the rules that keep build output, dependencies, lock files, large,
// binary or non-UTF-8 files and files that hold credentials out of the memory. Pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace memory::indexer {

// Raised with every change to the rules below: a pass takes an unchanged file on its earlier
// verdict only when that was made under the same rules.
inline constexpr std::int64_t FILTER_RULES_VERSION = 2;

// Path rules, before the file is opened: excluded folders at any depth (the index column of
// ignore/names.cpp), lock files.
bool is_excluded_path(std::string_view relative_path, std::string_view file_name);

// Size rule, on the file's metadata: a file of exactly the limit is taken.
bool is_too_large(std::uint64_t length, std::uint64_t max_file_bytes);

// Content rules, on the bytes read, in the order the pass applies them.
bool is_binary(std::string_view bytes);
bool is_not_utf8(std::string_view bytes);
// A credential file by its name, a private key, a token, a password in a URL, or a credential
// assigned to a key. The whole file is kept out; nothing is rewritten.
bool is_sensitive_file(const std::filesystem::path& file_name, std::string_view content);

// What a bare word after "=" or ":" is: a value in configuration and text, an expression or a
// type in source code (password = request.form["password"], token: string).
enum class BareWords { Values, Code };

// One line assigns a credential to a key whose name says so, by "=" or ":" (STRIPE_API_KEY = '...',
// "password": "...", token: ...).
bool has_secret_assignment(std::string_view content, BareWords bare = BareWords::Values);

} // namespace memory::indexer
