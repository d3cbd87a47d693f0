// Paths of voice input: the model folders, and paths as the page sees them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace stt {

inline constexpr std::string_view MODEL_FOLDER = "stt-model";
inline constexpr std::string_view PARAKEET_FOLDER = "parakeet-tdt-0.6b-v3-int8";

// Whether the path's metadata can be read (links followed).
bool path_exists(const std::filesystem::path& path);

// Invalid UTF-8 replaced, backslashes as "/".
std::string path_text(const std::filesystem::path& path);

} // namespace stt
