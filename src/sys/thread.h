// Starting detached threads without letting std::thread's exception escape.
#pragma once

#include "core/result.h"

#include <functional>
#include <string>

namespace sys {

// Nothing joins the thread; the error is the system's text when it cannot start.
Result<void> start_detached(std::function<void()> work);

// Names the calling thread as the system shows it (ps, /proc), cut to 15 bytes.
void name_this_thread(const std::string& name);

// Lowers the calling thread's priority by `nice` (Linux keeps it per thread); the processes it
// starts inherit it. A thread cannot raise it again.
void nice_this_thread(int nice);

} // namespace sys
