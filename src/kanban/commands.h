// Command handlers of the Kanban board files.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> initialize_kanban_board(dispatch::Call& call);
Result<Json> load_kanban_board(dispatch::Call& call);
Result<Json> save_kanban_board(dispatch::Call& call);
Result<Json> delete_kanban_board(dispatch::Call& call);

} // namespace cmd
