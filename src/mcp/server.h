// The local MCP endpoint: a loopback HTTP listener that admits only the bearer token it made.
#pragma once

#include "core/result.h"
#include "mcp/state.h"

#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}
namespace workbench {
struct Workbench;
}

namespace mcp {

class ServerTask {
public:
    virtual ~ServerTask() = default;
    virtual void abort() = 0;
};

// Binds 127.0.0.1 on a port the system chooses, makes a new token and starts serving on `io`.
// The tools act on `bench`.
Result<McpRuntime> start(boost::asio::io_context& io, workbench::Workbench& bench);

std::string endpoint(std::uint16_t port);

} // namespace mcp
