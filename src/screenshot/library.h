// The screenshot library: PNG files in the folder "screenshots" of the application-data
// directory, listed newest first, and the checks on paths and data URLs that callers hand in.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace screenshot {

struct ScreenshotInfo {
    std::string path;
    std::string filename;
    std::uint64_t created_at = 0; // modification time, ms since the epoch; 0 when unreadable
};

inline Json to_json(const ScreenshotInfo& info)
{
    return Json { { "path", info.path }, { "filename", info.filename }, { "created_at", info.created_at } };
}

inline constexpr std::size_t LIST_LIMIT = 20;
inline constexpr std::string_view PNG_DATA_URL_PREFIX = "data:image/png;base64,";
inline constexpr std::string_view INVALID_DATA_URL = "Invalid data URL";
inline constexpr std::string_view OUTSIDE_LIBRARY = "The path is not a screenshot in the screenshots folder";

// app_data_dir()/screenshots; not created.
Result<std::filesystem::path> library_folder(shell::App& app);

// The path's text with invalid UTF-8 replaced and every backslash turned into "/".
std::string path_text(const std::filesystem::path& path);

// Ends in ".png" (exactly) and does not begin with ".".
bool is_library_name(std::string_view name);

// "screenshot_<ms since the epoch>.png"; a clock before the epoch gives 0.
std::string file_name_at(std::chrono::system_clock::time_point when);

// Newest first (stable for equal times), at most LIST_LIMIT; a missing folder lists nothing.
Result<std::vector<ScreenshotInfo>> list_library(const std::filesystem::path& folder);
// Bytes of every library entry, not only the listed ones.
Result<std::uint64_t> library_size(const std::filesystem::path& folder);

// The caller's path resolved (links followed), when it is a regular file below the resolved
// folder by whole path components; otherwise an error, and nothing is touched.
Result<std::filesystem::path> resolve_in_library(const std::filesystem::path& folder, const std::string& path);

// The PNG bytes of "data:image/png;base64,..." ; they must decode and start with the PNG
// signature, so a write never replaces a picture with nothing.
Result<std::string> decode_png_data_url(std::string_view data_url);

std::string data_url(std::string_view media_type, std::string_view bytes);
// "image/bmp" for "bmp", "image/webp" for "webp", otherwise "image/png".
std::string_view media_type_for(const std::filesystem::path& path);

// The guarded operations on a folder, for the commands and the tests.
Result<std::string> read_data_url(const std::filesystem::path& folder, const std::string& path);
Result<void> delete_entry(const std::filesystem::path& folder, const std::string& path);
Result<void> save_annotated(const std::filesystem::path& folder, const std::string& path, std::string_view data_url);
// Writes bytes as a new screenshot (creating the folder); returns the file's path.
Result<std::filesystem::path> write_new(const std::filesystem::path& folder, std::string_view bytes);

} // namespace screenshot
