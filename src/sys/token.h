// Secret tokens from the system's random source.
#pragma once

#include "core/result.h"

#include <string>

namespace sys {

// 32 random bytes as 64 lower-case hex characters.
Result<std::string> make_token();

} // namespace sys
