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

Result<Json> set_mcp_enabled(dispatch::Call& call)
{
    TRY(enabled, call.flag("enabled"));
    TRY(info, mcp::set_enabled(call.bench.mcp_server, call.bench.data_dir, enabled, [&] { return mcp::start(mcp::host_of(call.app)); }));
    return mcp::to_json(info);
}

Result<Json> get_mcp_server_info(dispatch::Call& call)
{
    return mcp::to_json(mcp::server_info(call.bench.mcp_server));
}

Result<Json> resolve_mcp_approval(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(approved, call.flag("approved"));
    // Only the main window shows the prompt; no other page may answer it.
    if (call.window != "main")
        return Json(false);
    return Json(mcp::resolve_approval(call.bench.approvals, id, approved));
}

} // namespace cmd
