// Writing a record as an ordered JSON object: each wire key next to its member.
#pragma once

#include "core/json.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace json {

// A member's wire value: an empty optional is null, a vector is an array, a record with a
// `Json to_json(const T&)` of its own is written by it.
template <class T>
Json value(const T& member)
{
    if constexpr (requires { member.has_value(); *member; }) {
        return member ? value(*member) : Json(nullptr);
    } else if constexpr (requires { member.begin(); typename T::value_type; }
        && !std::is_convertible_v<T, std::string_view>) {
        Json array = Json::array();
        for (const auto& item : member)
            array.push_back(value(item));
        return array;
    } else if constexpr (requires { { to_json(member) } -> std::same_as<Json>; }) {
        return to_json(member);
    } else {
        return Json(member);
    }
}

inline void add_members(Json&) {}

template <class Member, class... Rest>
void add_members(Json& object, const char* key, const Member& member, const Rest&... rest)
{
    object[key] = value(member);
    add_members(object, rest...);
}

// An object of alternating keys and members, in the order given: each wire key is written next
// to its member.
template <class... KeysAndMembers>
Json object(const KeysAndMembers&... keys_and_members)
{
    static_assert(sizeof...(KeysAndMembers) % 2 == 0, "keys and members come in pairs");
    Json object = Json::object();
    add_members(object, keys_and_members...);
    return object;
}

} // namespace json
