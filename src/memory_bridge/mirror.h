// What the memory takes from other features: saved Kanban boards become the space's notes.
#pragma once

#include "core/result.h"

#include <string_view>

namespace memory_bridge {

struct MemoryRegistry;

// Mirrors a saved Kanban board into the space's memory notes.
Result<void> sync_kanban(MemoryRegistry& registry, std::string_view space_id, std::string_view board_text);

} // namespace memory_bridge
