// Command handlers of the Kanban board files.
#include "kanban/commands.h"

#include "dispatch/dispatch.h"

namespace cmd {

Result<Json> initialize_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    return dispatch::not_available(call);
}

Result<Json> load_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    return dispatch::not_available(call);
}

Result<Json> save_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(value, call.text("value"));
    return dispatch::not_available(call);
}

Result<Json> delete_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    return dispatch::not_available(call);
}

} // namespace cmd
