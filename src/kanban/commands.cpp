// Command handlers of the Kanban board files.
#include "kanban/commands.h"

#include "dispatch/dispatch.h"
#include "kanban/kanban.h"
#include "workbench/workbench.h"

namespace cmd {

Result<Json> initialize_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(data_dir, call.bench.data_dir);
    TRY_VOID(kanban::initialize_kanban_board(call.bench.boards, data_dir, space_id));
    return Json(nullptr);
}

Result<Json> load_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(data_dir, call.bench.data_dir);
    TRY(text, kanban::load_kanban_board(call.bench.boards, data_dir, space_id));
    return Json(std::move(text));
}

Result<Json> save_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(value, call.text("value"));
    TRY(data_dir, call.bench.data_dir);
    TRY_VOID(kanban::save_kanban_board(call.bench.boards, data_dir, space_id, value, call.bench.kanban_mirror));
    return Json(nullptr);
}

Result<Json> delete_kanban_board(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(data_dir, call.bench.data_dir);
    TRY_VOID(kanban::delete_kanban_board(call.bench.boards, data_dir, space_id));
    return Json(nullptr);
}

} // namespace cmd
