// The local MCP endpoint: a loopback HTTP listener that admits only the bearer token it made.
#pragma once

#include "core/result.h"
#include "mcp/state.h"

#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace mcp {

class ServerTask {
public:
    virtual ~ServerTask() = default;
    virtual void abort() = 0;
};

// Binds 127.0.0.1 on a port the system chooses, makes a new token and starts serving.
Result<McpRuntime> start(shell::App& app);

std::string endpoint(std::uint16_t port);

// 32 random bytes as 64 lower-case hex characters.
Result<std::string> make_token();

} // namespace mcp
