// The Whisper engine: the outside program whisper-cli, found, run and its output filtered.
#pragma once

#include "core/result.h"
#include "stt/config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stt {

inline constexpr std::string_view WHISPER_NOT_FOUND = "whisper-cli not found. Install via: brew install whisper-cpp";
inline constexpr std::string_view WHISPER_HINT = "Install: brew install whisper-cpp";

// The fixed places looked at before `which`; a build setting.
std::vector<std::filesystem::path> whisper_fixed_paths();

std::optional<std::filesystem::path> get_binary_path();

// The transcript lines of whisper-cli's output, joined with one space.
std::string parse_whisper_output(std::string_view output);

// whisper-cli's argument list after the program.
std::vector<std::string> whisper_arguments(const SttConfig& config, const std::filesystem::path& wav);

Result<std::string> run_whisper(const SttConfig& config, const std::filesystem::path& wav,
    const std::filesystem::path& program);

} // namespace stt
