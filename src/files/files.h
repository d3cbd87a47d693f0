// Plain file access for the page: folder listings, whole-file reads and writes, and a search of
// file names and paths under a folder.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "sys/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

inline constexpr std::string_view INVALID_UTF8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view NOT_REGULAR_FILE = sys::NOT_REGULAR_FILE;
inline constexpr std::uint64_t DEFAULT_SEARCH_LIMIT = 200;
// The largest file the editor opens; pseudo-files that report no size are read up to it.
inline constexpr std::uint64_t MAX_READ_BYTES = 50 * 1024 * 1024;

struct FsEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
};

struct FileMatch {
    std::string name;
    std::string path;
    std::string rel;
};

void to_json(Json& json, const FsEntry& entry);
void to_json(Json& json, const FileMatch& match);

// Full Unicode lower-casing of UTF-8 text (invalid sequences are lowered as U+FFFD).
std::string lower_case(std::string_view text);

// "\" becomes "/", trailing "/" go, and the rest is lower-cased.
std::string norm_path(std::string_view path);

// Every path given to these must be absolute: a relative one would name something in this
// program's own working directory.

// Folders first, then by lower-cased name; links are never followed.
Result<std::vector<FsEntry>> read_dir(const std::filesystem::path& path);

// The whole file as UTF-8 text, at most MAX_READ_BYTES. Only regular files are read, and opening
// never blocks.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the file or rewrites it in place; only regular files are written.
Result<void> write_file(const std::filesystem::path& path, std::string_view content);

// Files whose lower-cased name or root-relative path contains the trimmed, lower-cased query,
// sorted by relative path. Fails only for a relative root: unreadable folders and entries are
// skipped.
Result<std::vector<FileMatch>> search_files(
    const std::filesystem::path& root, std::string_view query, std::optional<std::uint64_t> limit);

} // namespace files
