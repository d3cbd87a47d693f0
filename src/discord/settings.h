// Presence settings: the process environment first, then `.env` files in the working folder
// and its parent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace discord_rpc {

inline constexpr std::string_view CLIENT_ID_KEY = "BRAMBLEYARD_DISCORD_CLIENT_ID";
inline constexpr std::string_view LARGE_IMAGE_KEY = "BRAMBLEYARD_DISCORD_LARGE_IMAGE";

// The entries of a `.env` text in file order; lines that do not parse are left out.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// The first entry named `key` in ./.env, else in ../.env; unreadable files are passed over.
std::optional<std::string> dotenv_value(std::string_view key);

// The environment variable when set (even empty) and valid UTF-8, else dotenv_value.
std::optional<std::string> lookup_setting(std::string_view key);

// The trimmed client id; `builtin_id` when the setting is nowhere. Empty means presence is off.
std::string resolve_client_id(std::string_view builtin_id);

} // namespace discord_rpc
