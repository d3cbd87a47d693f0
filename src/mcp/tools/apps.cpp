// apps_manage: a space's launcher list and the processes behind it. Its row reads the list and
// finds the launcher in a turn among the page's quick commands; a change after an approval wait
// is made on a fresh read in a turn taken again. Starts, stops and removes of the processes run
// in the launcher's lane, as the page's do, without the call's turn: a stop waits for the app to
// end, which the page's quick commands must not.
#include "apps/apps.h"
#include "core/text.h"
#include "mcp/tools.h"
#include "mcp/tools/logs.h"
#include "mcp/tools/workspace.h"
#include "workbench/workbench.h"

#include <algorithm>

namespace mcp::tools {

namespace {

constexpr std::string_view LAUNCHER_NOT_FOUND = "Launcher not found. Call apps_manage with action=list first.";

// By id, exactly; then by the trimmed name without regard to the case of ASCII letters.
std::optional<std::size_t> find_launcher(
    const std::vector<LauncherApp>& list, const std::optional<std::string>& id, const std::optional<std::string>& name)
{
    if (id)
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].id == *id)
                return i;
    if (name) {
        const auto wanted = text::trim(*name);
        for (std::size_t i = 0; i < list.size(); ++i)
            if (text::equals_ignoring_case(list[i].name, wanted))
                return i;
    }
    return std::nullopt;
}

Json running_ids(const ToolCall& call)
{
    Json ids = Json::array();
    for (auto& id : apps::list_running_apps_managed(call.bench().apps))
        ids.push_back(std::move(id));
    return ids;
}

// Without an approval the call has kept its turn since its row read the list: that is the
// list still.
ToolAnswer add(const ToolCall& call, LauncherTarget& target, const AppsParams& params)
{
    TRY(command, required(params.command, "command"));
    const std::string name = text::trimmed(params.name);
    const LauncherApp created { unique_id("app"), name.empty() ? command : name, command };
    auto& list = target.list;
    list.push_back(created);
    TRY_VOID(save_apps(call, list));
    return success_json({ { "apps", to_json(list) }, { "created", to_json(created) } });
}

ToolAnswer update(const ToolCall& call, LauncherTarget& target, const AppsParams& params)
{
    auto& list = target.list;
    LauncherApp& app = list[*target.found];
    if (const auto name = text::trimmed(params.name); !name.empty())
        app.name = name;
    if (const auto command = text::trimmed(params.command); !command.empty())
        app.command = command;
    const LauncherApp updated = app;
    TRY_VOID(save_apps(call, list));
    return success_json({ { "apps", to_json(list) }, { "updated", to_json(updated) } });
}

ToolAnswer remove(const ToolCall& call, const LauncherApp& shown, const AppsParams& params)
{
    return call.ask("Remove app launcher", "Remove launcher '" + shown.name + "' from this workspace",
        [shown, app_id = params.app_id, name = params.name](const ToolCall& call) -> ToolAnswer {
            TRY(list, spaces::read_apps(call.data_dir, call.space));
            // The approved entry by its id; if that has gone, by the look-up the agent gave.
            auto found = find_launcher(list, shown.id, std::nullopt);
            if (!found)
                found = find_launcher(list, app_id, name);
            if (!found)
                return tool_error(std::string(LAUNCHER_NOT_FOUND));
            const LauncherApp removed = list[*found];
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*found));
            // Removing the process never fails, so the list is written first, under the turn.
            TRY_VOID(save_apps(call, list));
            Json answer = { { "apps", to_json(list) }, { "removed", to_json(removed) } };
            return call.in_lane(lanes::launcher_lane(removed.id), [id = removed.id, answer](const ToolCall& call) {
                apps::remove_app_managed(call.bench().apps, id);
                return success_json(answer);
            });
        });
}

ToolAnswer start(const ToolCall& call, const LauncherApp& app)
{
    return call.ask("Run app launcher", "Run '" + app.name + "': " + app.command, [app](const ToolCall& call) -> ToolAnswer {
        TRY(folder, workdir(call));
        // What runs is the command the user saw, whatever the list holds by now.
        return call.in_lane(lanes::launcher_lane(app.id), [app, folder](const ToolCall& call) -> ToolAnswer {
            TRY_VOID(apps::launch_app_managed(call.bench().emit, call.bench().apps, app.id, app.command, folder));
            return success_json({ { "started", to_json(app) } });
        });
    });
}

} // namespace

std::expected<LauncherTarget, ToolAnswer> resolve_target(const ToolCall& call, const AppsParams& params)
{
    auto list = spaces::read_apps(call.data_dir, call.space);
    if (!list)
        return std::unexpected(tool_error(std::move(list.error())));
    LauncherTarget target { std::move(*list), std::nullopt };
    if (params.action == AppsAction::List || params.action == AppsAction::Add)
        return target;
    target.found = find_launcher(target.list, params.app_id, params.name);
    if (!target.found)
        return std::unexpected(tool_error(std::string(LAUNCHER_NOT_FOUND)));
    return target;
}

ToolAnswer apps_manage(ToolCall& call, const AppsParams& params, LauncherTarget& target)
{
    switch (params.action) {
    case AppsAction::List:
        return success_json({ { "apps", to_json(target.list) }, { "runningAppIds", running_ids(call) } });
    case AppsAction::Add:
        return add(call, target, params);
    case AppsAction::Update:
        return update(call, target, params);
    default:
        break;
    }
    const LauncherApp& app = target.list[*target.found];
    switch (params.action) {
    case AppsAction::Remove:
        return remove(call, app, params);
    case AppsAction::Start:
        return start(call, app);
    case AppsAction::Stop: {
        return call.in_lane(lanes::launcher_lane(app.id), [id = app.id, stopped = to_json(app)](const ToolCall& call) {
            apps::stop_app_managed(call.bench().apps, id);
            return success_json({ { "stopped", stopped } });
        });
    }
    default: {
        const auto lines = filter_log(apps::get_app_log_managed(call.bench().apps, app.id), params.query, params.tail_lines);
        return success_json({ { "app", to_json(app) }, { "log", lines.text },
            { "query", lines.query ? Json(*lines.query) : Json(nullptr) }, { "returnedLines", lines.count } });
    }
    }
}

} // namespace mcp::tools
