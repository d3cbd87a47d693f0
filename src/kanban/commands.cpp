// Command handlers of the Kanban board files.
#include "kanban/commands.h"

#include "kanban/kanban.h"
#include "workbench/workbench.h"

namespace cmd {

Result<void> initialize_kanban_board(workbench::Workbench& bench, const BoardArgs& args)
{
    TRY(data_dir, bench.data_dir);
    return kanban::initialize_kanban_board(data_dir, args.space_id);
}

Result<std::string> load_kanban_board(workbench::Workbench& bench, const BoardArgs& args)
{
    TRY(data_dir, bench.data_dir);
    return kanban::load_kanban_board(data_dir, args.space_id);
}

Result<void> save_kanban_board(workbench::Workbench& bench, const SaveBoardArgs& args)
{
    TRY(data_dir, bench.data_dir);
    return kanban::save_kanban_board(data_dir, args.space_id, args.value, bench.kanban_mirror);
}

Result<void> delete_kanban_board(workbench::Workbench& bench, const BoardArgs& args)
{
    TRY(data_dir, bench.data_dir);
    return kanban::delete_kanban_board(data_dir, args.space_id);
}

} // namespace cmd
