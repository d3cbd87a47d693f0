// Command handlers of the launcher apps, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace workbench {
struct Workbench;
}

namespace cmd {

struct LaunchAppArgs {
    std::string id;
    std::string command;
    std::optional<std::string> cwd;
    static constexpr auto table()
    {
        using A = LaunchAppArgs;
        return std::array { fields::field<&A::id>("id"), fields::field<&A::command>("command"), fields::field<&A::cwd>("cwd") };
    }
};

struct AppArgs {
    std::string id;
    static constexpr auto table() { return std::array { fields::field<&AppArgs::id>("id") }; }
};

Result<void> launch_app(workbench::Workbench& bench, const LaunchAppArgs& args);
Result<void> stop_app(workbench::Workbench& bench, const AppArgs& args);
Result<void> remove_app(workbench::Workbench& bench, const AppArgs& args);
Result<std::string> get_app_log(workbench::Workbench& bench, const AppArgs& args);
Result<std::vector<std::string>> list_running_apps(workbench::Workbench& bench);

} // namespace cmd
