// The shell operations' door onto the field reader: their arguments, and their wording of a
// refused field ("missing required key url", "invalid value for x: invalid type: ...").
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace plugins {

std::string shell_argument_error(std::string_view key, const fields::FieldError& error);

Result<std::string> text_argument(const Json& arguments, std::string_view key);
Result<bool> flag_argument(const Json& arguments, std::string_view key);
// Logical pixels; fractions are rounded, and a value beyond int is refused.
Result<int> pixel_argument(const Json& arguments, std::string_view key);
// A pixel size: not negative.
Result<int> size_argument(const Json& arguments, std::string_view key);
// A list of texts that is not empty.
Result<std::vector<std::string>> texts_argument(const Json& arguments, std::string_view key);

} // namespace plugins
