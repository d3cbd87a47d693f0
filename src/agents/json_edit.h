// Edits of another program's JSON text that change only the members they name: every other byte
// of the file stays as it was, so values we would not write back alike (numbers beyond a double,
// "1.10", escapes, the program's key order and layout) keep their text.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace agents {

// Another program's JSON as it reads it: strictly (no comments), and with a key repeated in one
// object refused, where nlohmann would keep the last value and lose the other. The error is the
// parser's description or names the repeated key.
Result<nlohmann::json> parse_strict(std::string_view text);

struct MemberEdit {
    std::vector<std::string> path; // object keys from the top level down to the member
    Json value;
};

// The text with each member set to its value. A member that exists gets the new value in place of
// its old one; a missing one, and missing objects on its path, are added at the end of their
// object in the layout of their neighbours, new lines ending as the text's first line does. The text must be JSON whose top level is an object;
// a key on a path that holds anything but an object or null is refused.
Result<std::string> set_members(std::string_view text, std::span<const MemberEdit> edits);

} // namespace agents
