// Command handlers of the Kanban board files.
#include "kanban/commands.h"

#include "dispatch/dispatch.h"
#include "kanban/kanban.h"

namespace cmd {

Result<Json> initialize_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY_VOID(kanban::initialize_kanban_board(call.app, space_id));
    return Json(nullptr);
}

Result<Json> load_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(text, kanban::load_kanban_board(call.app, space_id));
    return Json(std::move(text));
}

Result<Json> save_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(value, call.text("value"));
    TRY_VOID(kanban::save_kanban_board(call.app, space_id, value));
    return Json(nullptr);
}

Result<Json> delete_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY_VOID(kanban::delete_kanban_board(call.app, space_id));
    return Json(nullptr);
}

} // namespace cmd
