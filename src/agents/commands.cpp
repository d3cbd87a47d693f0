// Command handlers of the agent integrations; not in this build yet.
#include "agents/commands.h"

#include "dispatch/dispatch.h"

namespace cmd {

Result<Json> get_mcp_client_statuses(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> configure_mcp_clients(dispatch::Call& call) { return dispatch::not_available(call); }

Result<Json> list_agent_sessions(dispatch::Call& call)
{
    TRY(agent, call.text("agent"));
    TRY(cwd, call.optional_text("cwd"));
    TRY(limit, call.count("limit"));
    return dispatch::not_available(call);
}

Result<Json> list_agent_skills(dispatch::Call& call)
{
    TRY(project_path, call.optional_text("projectPath"));
    return dispatch::not_available(call);
}

Result<Json> get_claude_usage(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> get_codex_usage(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> get_claude_rate_limits(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> get_claude_plan_usage(dispatch::Call& call) { return dispatch::not_available(call); }

} // namespace cmd
