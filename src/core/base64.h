// Standard Base64 (RFC 4648 alphabet, "=" padding), both directions.
#pragma once

#include "core/result.h"

#include <string>
#include <string_view>

namespace base64 {

std::string encode(std::string_view bytes);

// Strict: the length is a multiple of 4, padding only at the end (at most two "="), no other
// characters, and the unused bits of the last group are zero. The error names the fault.
Result<std::string> decode(std::string_view text);

} // namespace base64
