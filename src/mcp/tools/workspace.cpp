// The tools' side of the shared workspace state: every read and write goes to the store through
// spaces/, and every change an agent makes is announced to the page.
#include "mcp/tools/workspace.h"

#include "core/text.h"
#include "mcp/answer.h"
#include "workbench/workbench.h"

namespace mcp::tools {

Result<std::optional<std::string>> workdir(const ToolCall& call)
{
    return spaces::workdir(call.state(), call.space);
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

} // namespace mcp::tools
