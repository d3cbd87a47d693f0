// Command handlers of the agent control server's switch and approvals.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "mcp/server.h"

namespace dispatch {
class Call;
}
namespace shell {
class App;
}

namespace mcp {

// The listener of the application: on its run time's I/O threads, over its workbench, with its
// windows' events.
ServerHost host_of(shell::App& app);

} // namespace mcp

namespace cmd {

Result<Json> set_mcp_enabled(dispatch::Call& call);
Result<Json> get_mcp_server_info(dispatch::Call& call);
Result<Json> resolve_mcp_approval(dispatch::Call& call);

} // namespace cmd
