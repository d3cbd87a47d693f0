// The tools' side of the shared workspace state: every read and write goes to the store through
// spaces/, and every change an agent makes is announced to the page.
#include "mcp/tools/workspace.h"

#include "core/text.h"
#include "mcp/answer.h"
#include "workbench/workbench.h"

namespace mcp::tools {

Result<std::string> resolve_space_id(const ToolCall& call, const std::optional<std::string>& space_id)
{
    const std::string_view given = space_id ? text::trim(*space_id) : std::string_view();
    if (!given.empty()) {
        TRY(list, spaces::read_spaces(call.data_dir));
        for (const auto& space : list)
            if (space.id == given)
                return std::string(given);
        return fail("Workspace '" + std::string(given) + "' does not exist");
    }
    TRY(active, spaces::load_text(call.data_dir, spaces::ACTIVE_SPACE_KEY));
    if (active && !active->empty())
        return std::move(*active);
    return fail(std::string(NO_ACTIVE_SPACE));
}

Result<std::optional<std::string>> workdir(const ToolCall& call)
{
    TRY(list, spaces::read_spaces(call.data_dir));
    for (auto& space : list)
        if (space.id == call.space)
            return std::move(space.workdir);
    return std::optional<std::string>();
}

Result<std::string> required_workdir(const ToolCall& call)
{
    TRY(folder, workdir(call));
    if (folder && !text::trim(*folder).empty())
        return std::move(*folder);
    return fail("Workspace '" + call.space + "' has no working directory");
}

Json to_json(const StateChange& change)
{
    Json payload = Json::object();
    payload["area"] = change.area;
    payload["spaceId"] = change.space_id;
    payload["data"] = json::sort_keys(change.data);
    if (change.pane_id)
        payload["paneId"] = *change.pane_id;
    if (change.title)
        payload["title"] = *change.title;
    if (change.command)
        payload["command"] = *change.command;
    return payload;
}

Result<void> emit_change(const ToolCall& call, const StateChange& change)
{
    return call.handler.emit(STATE_CHANGED, to_json(change));
}

Result<void> save_layout(const ToolCall& call, const Pane& tree, const std::optional<std::string>& pane_id,
    const std::optional<std::string>& title, const std::optional<std::string>& command)
{
    const Json value = to_json(tree);
    TRY_VOID(spaces::save_json(call.data_dir, spaces::layout_key(call.space), value));
    return emit_change(call, { "terminals", call.space, value, pane_id, title, command });
}

Result<void> save_apps(const ToolCall& call, const std::vector<LauncherApp>& list)
{
    const Json value = to_json(list);
    TRY_VOID(spaces::save_json(call.data_dir, spaces::apps_key(call.space), value));
    return emit_change(call, { "apps", call.space, value, {}, {}, {} });
}

kanban::BoardLock lock_store_key(const ToolCall& call, std::string_view key)
{
    return spaces::lock_key(call.bench().store_keys, key);
}

} // namespace mcp::tools
