// workspace_health: one summary of a space, which changes nothing but the board's first file.
// Only the space and its folder can fail the call; every other part that cannot be read is empty
// or null.
#include "apps/apps.h"
#include "git/git.h"
#include "mcp/tools.h"
#include "mcp/tools/kanban_board.h"
#include "mcp/tools/logs.h"
#include "mcp/tools/memory.h"
#include "mcp/tools/workspace.h"
#include "workbench/workbench.h"

#include <algorithm>

namespace mcp::tools {

namespace {

Json repositories(const std::string& workdir)
{
    Json entries = Json::array();
    auto found = git::find_repositories(workdir);
    if (!found)
        return entries;
    for (const auto& repository : *found) {
        Json entry = { { "repository", git::to_json(repository) } };
        if (auto status = git::status(repository.path))
            entry["status"] = git::to_json(*status);
        else
            entry["error"] = status.error();
        entries.push_back(std::move(entry));
    }
    return entries;
}

Json launchers(const ToolCall& call)
{
    Json entries = Json::array();
    auto list = spaces::read_apps(call.data_dir, call.space);
    if (!list)
        return entries;
    auto& processes = call.bench().apps;
    const auto running = apps::list_running_apps_managed(processes);
    for (const auto& app : *list) {
        const bool runs = std::find(running.begin(), running.end(), app.id) != running.end();
        entries.push_back({ { "id", app.id }, { "name", app.name }, { "running", runs },
            { "recentErrors", recent_errors(apps::get_app_log_managed(processes, app.id)) } });
    }
    return entries;
}

Json workload(const ToolCall& call)
{
    const auto board = load_board(call);
    if (!board)
        return nullptr;
    std::size_t tasks = 0;
    std::size_t high = 0;
    for (const auto& column : board->columns) {
        tasks += column.tasks.size();
        high += static_cast<std::size_t>(std::count_if(column.tasks.begin(), column.tasks.end(),
            [](const Task& task) { return task.priority == Priority::High; }));
    }
    return { { "columns", board->columns.size() }, { "tasks", tasks }, { "highPriority", high } };
}

Json terminals(const ToolCall& call)
{
    const auto tree = spaces::read_layout(call.data_dir, call.space);
    const auto ids = tree ? tree->terminal_ids() : std::vector<std::string>();
    return { { "count", ids.size() }, { "ids", ids } };
}

} // namespace

ToolAnswer workspace_health(ToolCall& call, const MemorySpaceParams&)
{
    TRY(workdir, required_workdir(call));
    Json summary = Json::object();
    summary["spaceId"] = call.space;
    summary["workdir"] = workdir;
    // What the page's quick commands change is read in the call's turn, in order with them (the
    // board's first read writes the initial board, which must not land on a board saved
    // meanwhile); Git and the memory take long, so the turn goes before them.
    summary["apps"] = launchers(call);
    summary["kanban"] = workload(call);
    summary["terminals"] = terminals(call);
    call.turn.release();
    summary["git"] = repositories(workdir);
    const auto memory = memory_tools::health_memory(call.bench(), call.space, workdir);
    summary["memory"] = memory.memory;
    summary["latestHandoff"] = memory.latest_handoff;
    return success_json(summary);
}

} // namespace mcp::tools
