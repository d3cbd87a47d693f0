// Command handlers of the terminal sessions.
#include "terminal/commands.h"

#include "dispatch/dispatch.h"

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
    return dispatch::not_available(call);
}

Result<Json> write_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(data, call.text("data"));
    return dispatch::not_available(call);
}

Result<Json> resize_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(rows, call.u16("rows"));
    TRY(cols, call.u16("cols"));
    return dispatch::not_available(call);
}

Result<Json> kill_pty(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    return dispatch::not_available(call);
}

} // namespace cmd
