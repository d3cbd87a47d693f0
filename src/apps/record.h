// The record of the running launcher apps, a file in the app-data folder: each app's id and
// where its processes are, so that a later start of this program lists them as running and can
// stop them.
#pragma once

#include "apps/process_manager.h"

#include <filesystem>
#include <string_view>

namespace apps {

inline constexpr std::string_view RECORD_FILE = "launched-apps.json";

// Keeps `manager`'s record in `data_dir` from now on, and takes in the apps that the record of
// an earlier run lists and that still run (with empty logs: their output went to that run).
void restore_launched_apps(ProcessManager& manager, const std::filesystem::path& data_dir);

// Writes the apps that run now to the record; after every launch, stop, remove and end.
void save_record(ProcessManager& manager);

} // namespace apps
