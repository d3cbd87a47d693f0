// Command handlers of the launcher apps.
#include "apps/commands.h"

#include "apps/apps.h"
#include "dispatch/dispatch.h"
#include "workbench/workbench.h"

namespace cmd {

Result<Json> launch_app(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(command, call.text("command"));
    TRY(cwd, call.optional_text("cwd"));
    TRY_VOID(apps::launch_app_managed(call.bench.emit, call.bench.apps, id, command, cwd));
    return Json(nullptr);
}

Result<Json> stop_app(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    apps::stop_app_managed(call.bench.apps, id);
    return Json(nullptr);
}

Result<Json> remove_app(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    apps::remove_app_managed(call.bench.apps, id);
    return Json(nullptr);
}

Result<Json> get_app_log(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    return Json(apps::get_app_log_managed(call.bench.apps, id));
}

Result<Json> list_running_apps(dispatch::Call& call)
{
    Json ids = Json::array();
    for (auto& id : apps::list_running_apps_managed(call.bench.apps))
        ids.push_back(std::move(id));
    return ids;
}

} // namespace cmd
