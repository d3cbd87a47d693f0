// Command handlers of the launcher apps.
#include "apps/commands.h"

#include "dispatch/dispatch.h"

namespace cmd {

Result<Json> launch_app(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    TRY(command, call.text("command"));
    TRY(cwd, call.optional_text("cwd"));
    return dispatch::not_available(call);
}

Result<Json> stop_app(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    return dispatch::not_available(call);
}

Result<Json> remove_app(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    return dispatch::not_available(call);
}

Result<Json> get_app_log(dispatch::Call& call)
{
    TRY(id, call.text("id"));
    return dispatch::not_available(call);
}

Result<Json> list_running_apps(dispatch::Call& call)
{
    return dispatch::not_available(call);
}

} // namespace cmd
