// One running instance per user and data folder: a later launch tells the running one through a
// Unix socket and ends, and the running one brings its window forward.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace plugins {

// <runtime dir>/<identifier>-<hash of the data folder>.sock; the runtime dir is
// $XDG_RUNTIME_DIR, else the data folder itself (both are private to the user).
std::filesystem::path instance_socket_path(std::string_view identifier, const std::filesystem::path& data_dir);

enum class Launch { First, Second };

// First: this process now answers at `socket_path` and calls `on_second_launch` (on a thread of
// its own) for every later launch. Second: the running instance has been told.
Result<Launch> claim_instance(const std::filesystem::path& socket_path, std::function<void()> on_second_launch);

} // namespace plugins
