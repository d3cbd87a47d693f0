// Launcher apps: shell commands run below a supervisor of their own, in a control group of their
// own where the system offers one, their output kept in a bounded log and broadcast chunk by
// chunk as "app-log:" events. Stop and remove return once every process of the app has ended.
#pragma once

#include "apps/process_manager.h"
#include "core/events.h"
#include "core/result.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apps {

constexpr std::size_t LOG_CAP = 262144;

Result<void> launch_app_managed(const EventSink& emit, ProcessManager& manager, const std::string& id,
    const std::string& command, const std::optional<std::string>& cwd);
void stop_app_managed(ProcessManager& manager, const std::string& id);
void remove_app_managed(ProcessManager& manager, const std::string& id);
// "" for an unknown id.
std::string get_app_log_managed(ProcessManager& manager, const std::string& id);
// Ids of the apps still running, in no particular order.
std::vector<std::string> list_running_apps_managed(ProcessManager& manager);

// Appends `chunk` and, past LOG_CAP, cuts the front at the first character boundary.
void append_to_log(std::string& log, std::string_view chunk);

} // namespace apps
