// Command handlers of the agent control server's switch and approvals.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> set_mcp_enabled(dispatch::Call& call);
Result<Json> get_mcp_server_info(dispatch::Call& call);
Result<Json> resolve_mcp_approval(dispatch::Call& call);

} // namespace cmd
