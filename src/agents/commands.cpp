// Command handlers of the agent integrations.
#include "agents/commands.h"

#include "agents/clients.h"
#include "agents/sessions.h"
#include "agents/usage.h"
#include "mcp/server.h"
#include "skills/catalogue.h"
#include "workbench/workbench.h"

namespace cmd {

namespace {

// The endpoint of the running server. The port is copied under the lock; nothing else happens
// while it is held. The token is not needed: registrations name the terminals' variable.
Result<std::string> running_endpoint(workbench::Workbench& bench)
{
    auto& state = bench.mcp_server;
    std::lock_guard lock(state.mutex);
    if (!state.runtime)
        return fail("MCP server is not running");
    return mcp::endpoint(state.runtime->port);
}

} // namespace

// The rows start login shells and tools: a task command, so this already runs on the blocking
// pool, whose jobs never wait for one another.
Result<Json> get_mcp_client_statuses(workbench::Workbench& bench)
{
    TRY(endpoint, running_endpoint(bench));
    return Json(agents::client_statuses(endpoint));
}

Result<Json> configure_mcp_clients(workbench::Workbench& bench)
{
    TRY(endpoint, running_endpoint(bench));
    return Json(agents::configure_clients(endpoint, agents::ClientSettings {}));
}

Result<Json> list_agent_sessions(const ListSessionsArgs& args)
{
    TRY(sessions, agents::list_agent_sessions(args.agent, args.cwd, args.limit));
    return Json(sessions);
}

Result<Json> list_agent_skills(const ListSkillsArgs& args)
{
    return Json(skills::list_agent_skills(args.project_path));
}

Result<Json> get_claude_usage()
{
    TRY(usage, agents::get_claude_usage(agents::now_ms()));
    return Json(usage);
}

Result<Json> get_codex_usage()
{
    TRY(usage, agents::get_codex_usage(agents::now_ms() / 1000));
    return Json(usage);
}

Result<Json> get_claude_rate_limits()
{
    TRY(limits, agents::get_claude_rate_limits(agents::UsageSettings {}));
    return Json(limits);
}

Result<Json> get_claude_plan_usage()
{
    return agents::get_claude_plan_usage(agents::UsageSettings {});
}

} // namespace cmd
