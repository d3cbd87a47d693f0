// The key-value store (one JSON file per key under store/) and the app-data files (key.dat),
// both in the application-data folder the caller names.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace store {

inline constexpr std::string_view INVALID_KEY = "Invalid store key";
inline constexpr std::string_view INVALID_UTF8 = "stream did not contain valid UTF-8";

// Not empty, and only ASCII letters, digits, "-" and "_".
bool is_valid_key(std::string_view key);

// Checks the key, creates the store folder, and returns the key's file in it.
Result<std::filesystem::path> store_file_path(const std::filesystem::path& data_dir, std::string_view key);

using Entry = std::pair<std::string, std::string>;

Result<void> save_store(const std::filesystem::path& data_dir, std::string_view key, std::string_view value);
Result<void> delete_store(const std::filesystem::path& data_dir, std::string_view key);
// One key's value; nullopt when it was never saved.
Result<std::optional<std::string>> load_store(const std::filesystem::path& data_dir, std::string_view key);
Result<std::vector<Entry>> load_all_store(const std::filesystem::path& data_dir);
Result<std::optional<std::string>> load_app_data(const std::filesystem::path& data_dir, std::string_view key);
Result<void> save_app_data(const std::filesystem::path& data_dir, std::string_view key, std::string_view value);

// The listing rules on a folder directly, for callers that already hold the path.
Result<std::vector<Entry>> list_store_folder(const std::filesystem::path& folder);

} // namespace store
