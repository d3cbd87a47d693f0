// Command handlers of the agent integrations.
#include "agents/commands.h"

#include "agents/clients.h"
#include "agents/sessions.h"
#include "agents/usage.h"
#include "dispatch/dispatch.h"
#include "mcp/server.h"
#include "skills/catalogue.h"

namespace cmd {

namespace {

// The endpoint of the running server. The port is copied under the lock; nothing else happens
// while it is held. The token is not needed: registrations name the terminals' variable.
Result<std::string> running_endpoint(shell::App& app)
{
    auto& state = app.state<mcp::McpServerState>();
    std::lock_guard lock(state.mutex);
    if (!state.runtime)
        return fail("MCP server is not running");
    return mcp::endpoint(state.runtime->port);
}

} // namespace

// The rows start login shells and tools: a task command, so this already runs on the blocking
// pool, whose jobs never wait for one another.
Result<Json> get_mcp_client_statuses(dispatch::Call& call)
{
    TRY(endpoint, running_endpoint(call.app));
    return Json(agents::client_statuses(endpoint));
}

Result<Json> configure_mcp_clients(dispatch::Call& call)
{
    TRY(endpoint, running_endpoint(call.app));
    return Json(agents::configure_clients(endpoint, agents::ClientSettings {}));
}

Result<Json> list_agent_sessions(dispatch::Call& call)
{
    TRY(agent, call.text("agent"));
    TRY(cwd, call.optional_text("cwd"));
    TRY(limit, call.count("limit"));
    TRY(sessions, agents::list_agent_sessions(agent, cwd, limit));
    return Json(sessions);
}

Result<Json> list_agent_skills(dispatch::Call& call)
{
    TRY(project_path, call.optional_text("projectPath"));
    return Json(skills::list_agent_skills(project_path));
}

Result<Json> get_claude_usage(dispatch::Call&)
{
    TRY(usage, agents::get_claude_usage(agents::now_ms()));
    return Json(usage);
}

Result<Json> get_codex_usage(dispatch::Call&)
{
    TRY(usage, agents::get_codex_usage(agents::now_ms() / 1000));
    return Json(usage);
}

Result<Json> get_claude_rate_limits(dispatch::Call&)
{
    TRY(limits, agents::get_claude_rate_limits(agents::UsageSettings {}));
    return Json(limits);
}

Result<Json> get_claude_plan_usage(dispatch::Call&)
{
    return agents::get_claude_plan_usage(agents::UsageSettings {});
}

} // namespace cmd
