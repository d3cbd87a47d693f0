// The server switch, its info record and the answer to an approval prompt.
#include "mcp/commands.h"

#include "dispatch/dispatch.h"
#include "mcp/server.h"
#include "shell/app.h"
#include "store/store.h"
#include "sys/file.h"

namespace cmd {

namespace {

Json server_info(bool enabled, const std::optional<mcp::McpRuntime>& runtime)
{
    Json info = Json::object();
    info["enabled"] = enabled;
    info["running"] = runtime.has_value();
    info["endpoint"] = runtime ? Json(mcp::endpoint(runtime->port)) : Json(nullptr);
    return info;
}

} // namespace

Result<Json> set_mcp_enabled(dispatch::Call& call)
{
    TRY(enabled, call.flag("enabled"));
    auto& state = call.app.state<mcp::McpServerState>();
    // The lock is held for the whole switch so two switches cannot both start a server.
    std::lock_guard lock(state.mutex);
    if (enabled && !state.runtime) {
        TRY(runtime, mcp::start(call.app));
        state.runtime = std::move(runtime);
    } else if (!enabled && state.runtime) {
        state.runtime->task->abort();
        state.runtime.reset();
    }
    TRY(directory, store::app_data_dir(call.app));
    TRY_VOID(sys::create_directories(directory));
    TRY_VOID(sys::replace_file(directory / "mcp-enabled.dat", enabled ? "true" : "false"));
    return server_info(enabled, state.runtime);
}

Result<Json> get_mcp_server_info(dispatch::Call& call)
{
    auto& state = call.app.state<mcp::McpServerState>();
    std::optional<mcp::McpRuntime> runtime;
    {
        std::lock_guard lock(state.mutex);
        runtime = state.runtime;
    }
    return server_info(runtime.has_value(), runtime);
}

Result<Json> resolve_mcp_approval(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(approved, call.flag("approved"));
    auto& broker = call.app.state<mcp::ApprovalBroker>();
    std::shared_ptr<std::promise<bool>> reply;
    {
        std::lock_guard lock(broker.mutex);
        const auto it = broker.pending.find(id);
        if (it == broker.pending.end())
            return Json(false);
        reply = std::move(it->second);
        broker.pending.erase(it);
    }
    try {
        reply->set_value(approved);
    } catch (const std::future_error&) {
        return Json(false);
    }
    return Json(true);
}

} // namespace cmd
