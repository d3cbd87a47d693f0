// The server switch and the answers to approval prompts, for the page's commands and start-up.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include "mcp/server.h"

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

// Starts or stops the server and remembers the choice in "mcp-enabled.dat" of the data folder.
Result<ServerInfo> set_enabled(boost::asio::io_context& io, workbench::Workbench& bench, bool enabled);

// Whether the server runs, and where.
ServerInfo server_info(McpServerState& state);
// The port and token of the running server, if one runs.
struct Access {
    std::uint16_t port = 0;
    std::string token;
};
std::optional<Access> running_access(McpServerState& state);

// Settles the prompt `id`; false when no prompt waits under that id.
bool resolve_approval(ApprovalBroker& broker, const std::string& id, bool approved);

} // namespace mcp
