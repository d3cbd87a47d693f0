// The JSON type of the back end: an ordered object keeps a record's declared key order on the wire.
#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

using Json = nlohmann::ordered_json;

namespace json {

// Outside input (requests, messages, other programs' files, downloaded metadata) nests at most
// this deep: copying, comparing or writing out a value recurses once per level.
inline constexpr std::size_t MAX_DEPTH = 256;

// The one parser of outside input: the value of a whole JSON text, or the parser's description
// of what is wrong with it. A text that nests arrays and objects deeper than `max_depth` is
// malformed, and the parse stops where it goes too deep; so is one that holds a NUL byte. `callback` is nlohmann's, for readers
// that watch the keys go by. Instantiated for Json and nlohmann::json.
template <class J = Json>
Result<J> parse(std::string_view text, const typename J::parser_callback_t& callback = nullptr,
    std::size_t max_depth = MAX_DEPTH);

// The member `key` of an object, or null when the value is no object or has no such member.
template <class J>
const J* find_member(const J& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace json
