// Command handlers of the agent integrations.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> get_mcp_client_statuses(dispatch::Call& call);
Result<Json> configure_mcp_clients(dispatch::Call& call);
Result<Json> list_agent_sessions(dispatch::Call& call);
Result<Json> list_agent_skills(dispatch::Call& call);
Result<Json> get_claude_usage(dispatch::Call& call);
Result<Json> get_codex_usage(dispatch::Call& call);
Result<Json> get_claude_rate_limits(dispatch::Call& call);
Result<Json> get_claude_plan_usage(dispatch::Call& call);

} // namespace cmd
