// Command handlers of the server switch, its info record and the answer to an approval prompt.
#include "mcp/commands.h"

#include "dispatch/dispatch.h"
#include "mcp/approval.h"
#include "mcp/control.h"
#include "mcp/server.h"
#include "shell/app.h"
#include "workbench/workbench.h"

namespace mcp {

ServerHost host_of(shell::App& app)
{
    return { app.workbench(),
        [&app](std::string_view event, const Json& payload) { return app.emit(event, payload); } };
}

} // namespace mcp

namespace cmd {

Result<Json> set_mcp_enabled(shell::App& app, const SetMcpEnabledArgs& args)
{
    auto& bench = app.workbench();
    TRY(info, mcp::set_enabled(bench.mcp_server, bench.data_dir, args.enabled, [&] { return mcp::start(mcp::host_of(app)); }));
    return mcp::to_json(info);
}

Result<Json> get_mcp_server_info(workbench::Workbench& bench)
{
    return mcp::to_json(mcp::server_info(bench.mcp_server));
}

Result<bool> resolve_mcp_approval(const dispatch::Caller& caller, const ResolveApprovalArgs& args)
{
    // Only the main window shows the prompt; no other page may answer it.
    if (caller.window != "main")
        return false;
    return mcp::resolve_approval(caller.bench.approvals, args.id, args.approved);
}

} // namespace cmd
