// Installs the built-in agent skills into the user's shared skills folder.
#pragma once

#include <filesystem>

namespace skills {

// Copies each skill folder of the resource folder "builtin-skills" into ~/.agents/skills,
// replacing earlier built-in copies and leaving the user's own folders alone. Never fails.
void sync_builtin_skills(const std::filesystem::path& resource_dir);

} // namespace skills
