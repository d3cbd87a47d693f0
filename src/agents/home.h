// The home folder of the agents' own files.
#pragma once

#include <filesystem>
#include <optional>

namespace agents {

// USERPROFILE, else HOME; a variable counts only when it is set, not empty and valid UTF-8.
std::optional<std::filesystem::path> home_folder();

} // namespace agents
