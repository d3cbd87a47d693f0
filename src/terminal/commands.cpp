// Command handlers of the terminal sessions.
#include "terminal/commands.h"

#include "dispatch/dispatch.h"
#include "mcp/state.h"
#include "terminal/terminal.h"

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
    TRY_VOID(terminal::create_pty(call.app.state<terminal::PtyManager>(), call.app.state<mcp::McpServerState>(),
        terminal::PtyOptions { std::move(id), rows, cols, std::move(workdir), std::move(space_id), std::move(shell),
            std::move(on_data) }));
    return Json(nullptr);
}

Result<Json> write_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(data, call.text("data"));
    TRY_VOID(terminal::write_pty_managed(call.app.state<terminal::PtyManager>(), id, std::move(data)));
    return Json(nullptr);
}

Result<Json> resize_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(rows, call.u16("rows"));
    TRY(cols, call.u16("cols"));
    TRY_VOID(terminal::resize_pty(call.app.state<terminal::PtyManager>(), id, rows, cols));
    return Json(nullptr);
}

Result<Json> kill_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    terminal::kill_pty_managed(call.app.state<terminal::PtyManager>(), id);
    return Json(nullptr);
}

} // namespace cmd
