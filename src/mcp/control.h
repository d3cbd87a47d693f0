// The server switch, for the page's commands and start-up.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include "mcp/state.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace mcp {

struct McpServerState;
struct ApprovalBroker;

struct ServerInfo {
    bool enabled = false;
    bool running = false;
    std::optional<std::string> endpoint;
};

Json to_json(const ServerInfo& info);

using StartServer = std::function<Result<McpRuntime>()>;

// Starts (with `start`) or stops the server and remembers the choice in "mcp-enabled.dat" of the
// data folder.
Result<ServerInfo> set_enabled(McpServerState& state, const Result<std::filesystem::path>& data_dir, bool enabled,
    const StartServer& start);

// Whether the server runs, and where.
ServerInfo server_info(McpServerState& state);
// The port and token of the running server, if one runs.
struct Access {
    std::uint16_t port = 0;
    std::string token;
};
std::optional<Access> running_access(McpServerState& state);

} // namespace mcp
