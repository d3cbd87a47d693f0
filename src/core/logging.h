// The one writer of the log: failures that no caller receives, one line each on stderr.
#pragma once

#include <string_view>

namespace logging {

// Writes `text` as one line in a single call, so threads do not interleave; line breaks inside
// it become spaces. The text reads "area: what failed: underlying text".
void write_line(std::string_view text);

} // namespace logging
