// Reading fields of JSON objects: how a value is described in a reader's message.
#pragma once

#include "core/json.h"

#include <string>

namespace fields {

// How a value reads in a reason: "integer `5`", "string \"x\"", "null", "sequence", "map".
std::string describe(const Json& value);

} // namespace fields
