// Starting detached threads without letting std::thread's exception escape.
#pragma once

#include "core/result.h"

#include <functional>

namespace sys {

// Nothing joins the thread; the error is the system's text when it cannot start.
Result<void> start_detached(std::function<void()> work);

} // namespace sys
