// Shared libraries opened on first use, so a feature's library costs nothing at start-up.
#pragma once

#include "core/result.h"

namespace sys {

// The library's symbol, opening the library found by the usual search (the calling program's
// run path first) once for the process; the error is the loader's text. Never closed.
Result<void*> library_symbol(const char* library, const char* symbol);

} // namespace sys
