// What the memory takes from other features: saved Kanban boards become the space's notes.
#pragma once

#include "core/result.h"

#include <string_view>

namespace workbench {
struct Workbench;
}

namespace memory {

// Mirrors a saved Kanban board (the file's JSON text) into the space's "kanban_task" notes.
Result<void> sync_kanban(workbench::Workbench& bench, std::string_view space_id, std::string_view board_text);

} // namespace memory
