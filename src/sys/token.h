// Secret tokens from the system's random source.
#pragma once

#include "core/result.h"

#include <cstddef>
#include <optional>
#include <string>

namespace sys {

// `bytes` random bytes in lower-case hex; none when the source has none to give.
std::optional<std::string> random_hex(std::size_t bytes);

// 32 random bytes as 64 lower-case hex characters.
Result<std::string> make_token();

} // namespace sys
