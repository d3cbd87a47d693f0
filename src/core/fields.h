// The one reader of fields in a JSON object. It answers a value or the bare reason a field was
// refused ("invalid type: integer `5`, expected a string"); each front door words the reason
// its own way around the key and the call.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fields {

enum class Problem {
    Missing,      // the key is absent (a null counts as given for a required field)
    WrongType,    // "invalid type: <value>, expected <what>"
    OutOfRange,   // "invalid value: <value>, expected <what>"
    UnknownValue, // "unknown variant `<text>`, expected one of `a`, `b`"
};

struct FieldError {
    Problem problem = Problem::Missing;
    std::string reason; // empty for Missing: the door names the key itself
};

template <class T>
using Field = std::expected<T, FieldError>;

// How a value reads in a reason: "integer `5`", "string \"x\"", "null", "sequence", "map".
std::string describe(const Json& value);

// The field's value, or null when the key is absent; an optional field also reads a null as
// absent. `object` must be a JSON object.
const Json* find(const Json& object, std::string_view key, bool required);

// Readers of one value, already found.
Field<std::string> text(const Json& value);
Field<bool> flag(const Json& value);
// A whole number in [0, max]; a number with a fraction or an exponent is a type mismatch.
// `expected` names the type in the reason ("u16").
Field<std::uint64_t> unsigned_number(const Json& value, std::uint64_t max, std::string_view expected);
// Any finite number, integer or not.
Field<double> number(const Json& value, std::string_view expected);
Field<std::vector<std::string>> texts(const Json& value);
Field<Json> record(const Json& value);
// One of the names in `allowed`.
Field<std::string> one_of(const Json& value, std::span<const std::string_view> allowed);

// The same readers on a key of `object`: Missing when a required key is absent.
Field<std::string> text(const Json& object, std::string_view key);
Field<std::optional<std::string>> optional_text(const Json& object, std::string_view key);
Field<bool> flag(const Json& object, std::string_view key);
Field<std::uint64_t> unsigned_number(
    const Json& object, std::string_view key, std::uint64_t max, std::string_view expected);
Field<std::optional<std::uint64_t>> optional_unsigned_number(
    const Json& object, std::string_view key, std::uint64_t max, std::string_view expected);
Field<double> number(const Json& object, std::string_view key, std::string_view expected);
Field<std::optional<std::vector<std::string>>> optional_texts(const Json& object, std::string_view key);
Field<Json> record(const Json& object, std::string_view key);
Field<std::string> one_of(const Json& object, std::string_view key, std::span<const std::string_view> allowed);

} // namespace fields
