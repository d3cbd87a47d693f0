// The switch holds the server state's lock across a start or a stop, so two switches cannot
// both start a server.
#include "mcp/control.h"

#include "mcp/server.h"
#include "mcp/state.h"
#include "sys/file.h"
#include "workbench/workbench.h"

namespace mcp {

namespace {

ServerInfo info_of(bool enabled, const std::optional<McpRuntime>& runtime)
{
    return ServerInfo { enabled, runtime.has_value(),
        runtime ? std::optional<std::string>(endpoint(runtime->port)) : std::nullopt };
}

} // namespace

Json to_json(const ServerInfo& info)
{
    Json json = Json::object();
    json["enabled"] = info.enabled;
    json["running"] = info.running;
    json["endpoint"] = info.endpoint ? Json(*info.endpoint) : Json(nullptr);
    return json;
}

Result<ServerInfo> set_enabled(boost::asio::io_context& io, workbench::Workbench& bench, bool enabled)
{
    TRY(directory, bench.data_dir);
    auto& state = bench.mcp_server;
    std::lock_guard lock(state.mutex);
    if (enabled && !state.runtime) {
        TRY(runtime, start(io, bench));
        state.runtime = std::move(runtime);
    } else if (!enabled && state.runtime) {
        state.runtime->task->abort();
        state.runtime.reset();
    }
    TRY_VOID(sys::create_directories(directory));
    TRY_VOID(sys::replace_file(directory / "mcp-enabled.dat", enabled ? "true" : "false"));
    return info_of(enabled, state.runtime);
}

ServerInfo server_info(McpServerState& state)
{
    std::optional<McpRuntime> runtime;
    {
        std::lock_guard lock(state.mutex);
        runtime = state.runtime;
    }
    return info_of(runtime.has_value(), runtime);
}

std::optional<Access> running_access(McpServerState& state)
{
    std::lock_guard lock(state.mutex);
    if (!state.runtime)
        return std::nullopt;
    return Access { state.runtime->port, state.runtime->token };
}

bool resolve_approval(ApprovalBroker& broker, const std::string& id, bool approved)
{
    std::shared_ptr<std::promise<bool>> reply;
    {
        std::lock_guard lock(broker.mutex);
        const auto it = broker.pending.find(id);
        if (it == broker.pending.end())
            return false;
        reply = std::move(it->second);
        broker.pending.erase(it);
    }
    try {
        reply->set_value(approved);
    } catch (const std::future_error&) {
        return false;
    }
    return true;
}

} // namespace mcp
