// The JSON type of the back end: an ordered object keeps a record's declared key order on the wire.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

using Json = nlohmann::ordered_json;

namespace json {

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
