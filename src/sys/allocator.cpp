// The allocator's free memory, given back.
#include "sys/allocator.h"

#include <malloc.h>

namespace sys {

void release_free_memory()
{
    // Nothing to report: trimming fails only by finding nothing to give back.
    (void)::malloc_trim(0);
}

} // namespace sys
