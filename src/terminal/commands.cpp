// Command handlers of the terminal sessions.
#include "terminal/commands.h"

#include "dispatch/dispatch.h"
#include "mcp/control.h"
#include "terminal/terminal.h"
#include "workbench/workbench.h"

namespace cmd {

Result<Json> create_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(rows, call.u16("rows"));
    TRY(cols, call.u16("cols"));
    TRY(workdir, call.optional_text("workdir"));
    TRY(space_id, call.optional_text("spaceId"));
    TRY(shell, call.optional_text("shell"));
    TRY(on_data, call.channel("onData"));
    std::optional<terminal::AgentEndpoint> agent;
    if (auto access = mcp::running_access(call.bench.mcp_server))
        agent = terminal::AgentEndpoint { access->port, std::move(access->token) };
    TRY_VOID(terminal::create_pty(call.bench.terminals, agent,
        terminal::PtyOptions { std::move(id), rows, cols, std::move(workdir), std::move(space_id), std::move(shell),
            std::move(on_data) }));
    return Json(nullptr);
}

Result<Json> write_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(data, call.text("data"));
    TRY_VOID(terminal::write_pty_managed(call.bench.terminals, id, std::move(data)));
    return Json(nullptr);
}

Result<Json> resize_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(rows, call.u16("rows"));
    TRY(cols, call.u16("cols"));
    TRY_VOID(terminal::resize_pty(call.bench.terminals, id, rows, cols));
    return Json(nullptr);
}

Result<Json> kill_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    terminal::kill_pty_managed(call.bench.terminals, id);
    return Json(nullptr);
}

} // namespace cmd
