// The process plug-ins: restarting the program and handing URLs to the system's opener.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <string>

namespace plugins {

// The executable as it was when the process started; an update may replace the file later.
const std::filesystem::path& executable_path();

// Runs the system's opener with the URL as its one argument; the caller checks the URL.
Result<void> open_url(const std::string& url);

// Opens the folder itself with the system's opener (the path as its one argument, no shell).
Result<void> open_folder(const std::filesystem::path& folder);

// Opens the folder that holds the absolute, existing `path` with the system's opener.
Result<void> reveal_item(const std::string& path);

// Replaces this process with a fresh run of the executable; returns only on failure.
Result<void> relaunch();

} // namespace plugins
