// The Kanban mirror. The memory itself is not in this build yet.
#include "memory_bridge/mirror.h"

namespace memory_bridge {

// Without the memory there is nothing to mirror a board into.
Result<void> sync_kanban(MemoryRegistry&, std::string_view, std::string_view)
{
    return {};
}

} // namespace memory_bridge
