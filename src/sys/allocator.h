// Handing the memory the allocator keeps after a burst of work back to the system.
#pragma once

namespace sys {

// Returns the free memory of every allocator arena to the system (malloc_trim): a pass on a
// thread of its own frees its buffers into that thread's arena, which keeps them otherwise.
void release_free_memory();

} // namespace sys
