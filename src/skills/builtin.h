// Installs the built-in agent skills into the user's shared skills folder.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace shell {
class App;
}

namespace skills {

// A skill folder holding this file is ours: it holds the version that installed it.
inline constexpr std::string_view BUILTIN_MARKER = ".brambleyard-builtin";

// Copies each skill folder of the resource folder "builtin-skills" into ~/.agents/skills,
// replacing earlier built-in copies and leaving the user's own folders alone. Never fails.
void sync_builtin_skills(shell::App& app);
void sync_builtin_skills(const std::filesystem::path& resource_dir, std::string_view version);

// Copies a tree; a link is copied as the file it names. Stops at the first failure.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace skills
