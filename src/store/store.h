// The key-value store (one JSON file per key under store/) and the app-data files (key.dat).
#pragma once

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {
class App;
}

namespace store {

inline constexpr std::string_view INVALID_KEY = "Invalid store key";

// Not empty, and only ASCII letters, digits, "-" and "_".
bool is_valid_key(std::string_view key);

Result<std::filesystem::path> app_data_dir(shell::App& app);

// Checks the key, creates the store folder, and returns the key's file in it.
Result<std::filesystem::path> store_file_path(shell::App& app, std::string_view key);

using Entry = std::pair<std::string, std::string>;

Result<void> save_store(shell::App& app, std::string_view key, std::string_view value);
Result<void> delete_store(shell::App& app, std::string_view key);
Result<std::vector<Entry>> load_all_store(shell::App& app);
Result<std::optional<std::string>> load_app_data(shell::App& app, std::string_view key);
Result<void> save_app_data(shell::App& app, std::string_view key, std::string_view value);

// The listing rules on a folder directly, for callers that already hold the path.
Result<std::vector<Entry>> list_store_folder(const std::filesystem::path& folder);

} // namespace store
