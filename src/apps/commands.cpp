// Command handlers of the launcher apps.
#include "apps/commands.h"

#include "apps/apps.h"
#include "workbench/workbench.h"

namespace cmd {

Result<void> launch_app(workbench::Workbench& bench, const LaunchAppArgs& args)
{
    return apps::launch_app_managed(bench.emit, bench.apps, args.id, args.command, args.cwd);
}

Result<void> stop_app(workbench::Workbench& bench, const AppArgs& args)
{
    apps::stop_app_managed(bench.apps, args.id);
    return {};
}

Result<void> remove_app(workbench::Workbench& bench, const AppArgs& args)
{
    apps::remove_app_managed(bench.apps, args.id);
    return {};
}

Result<std::string> get_app_log(workbench::Workbench& bench, const AppArgs& args)
{
    return apps::get_app_log_managed(bench.apps, args.id);
}

Result<std::vector<std::string>> list_running_apps(workbench::Workbench& bench)
{
    return apps::list_running_apps_managed(bench.apps);
}

} // namespace cmd
