// The switch holds the server state's lock across a start or a stop, so two switches cannot
// both start a server.
#include "mcp/control.h"

#include "mcp/server.h"
#include "mcp/state.h"
#include "sys/file.h"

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

Result<ServerInfo> set_enabled(McpServerState& state, const Result<std::filesystem::path>& data_dir, bool enabled,
    const StartServer& start)
{
    TRY(directory, data_dir);
    std::lock_guard lock(state.mutex);
    if (enabled && !state.runtime) {
        TRY(runtime, start());
        state.runtime = std::move(runtime);
    } else if (!enabled && state.runtime) {
        state.runtime->task->abort();
        state.runtime.reset();
    }
    TRY_VOID(sys::create_private_directories(directory));
    TRY_VOID(sys::replace_file(directory / "mcp-enabled.dat", enabled ? "true" : "false", sys::PRIVATE_FILE_MODE));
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

} // namespace mcp
