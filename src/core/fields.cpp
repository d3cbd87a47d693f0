// The field reader's checks and the shape of its reasons.
#include "core/fields.h"

#include <algorithm>
#include <cmath>

namespace fields {

namespace {

// Returns a bare std::unexpected rather than a Field, because that converts to a Field of whatever
// type the calling reader returns.
std::unexpected<FieldError> refuse(Problem problem, std::string reason)
{
    return std::unexpected(FieldError { problem, std::move(reason) });
}

std::unexpected<FieldError> mismatch(const Json& value, std::string_view expected)
{
    return refuse(Problem::WrongType, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// "one of `a`, `b`, `c`".
std::string listed(std::span<const std::string_view> values)
{
    std::string list = "one of ";
    for (std::size_t i = 0; i < values.size(); ++i)
        list += (i ? ", `" : "`") + std::string(values[i]) + "`";
    return list;
}

// Leaves the reason empty because the key is not known here; json_reader_reason adds it when the
// refusal is worded.
std::unexpected<FieldError> missing()
{
    return refuse(Problem::Missing, {});
}

// Runs `read` on the field when it is there; a required field that is absent is Missing, an
// optional one gives nullopt.
template <class Read>
auto read_optional(const Json& object, std::string_view key, Read&& read)
    -> Field<std::optional<typename decltype(read(object))::value_type>>
{
    using Value = typename decltype(read(object))::value_type;
    // Passing false makes find treat a null like an absent key, so both end as nullopt and `read`
    // never sees the null.
    const Json* value = find(object, key, false);
    if (!value)
        return std::optional<Value>();
    auto read_value = read(*value);
    // The reader's result and this function's result are different expected types, so the error
    // has to be moved across by hand. A present value of the wrong type is therefore refused, not
    // turned into nullopt.
    if (!read_value)
        return std::unexpected(std::move(read_value.error()));
    return std::optional<Value>(std::move(*read_value));
}

// A null under a required key is found and handed to `read`, so a text field given null fails with
// "invalid type: null, expected a string" and not as Missing.
template <class Read>
auto read_required(const Json& object, std::string_view key, Read&& read) -> decltype(read(object))
{
    const Json* value = find(object, key, true);
    if (!value)
        return missing();
    return read(*value);
}

} // namespace

std::string describe(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
        // dump keeps the number's short form, 1.5, where std::to_string would write 1.500000.
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "string " + value.dump();
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "unknown value";
    }
}

// The pointer refers into `object`, so it must not outlive it or be kept across a change to it. A
// value that is not an object gives null, which the required readers then report as Missing.
const Json* find(const Json& object, std::string_view key, bool required)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || (!required && it->is_null()))
        return nullptr;
    return &*it;
}

Field<std::string> text(const Json& value)
{
    if (!value.is_string())
        return mismatch(value, "a string");
    return value.get<std::string>();
}

Field<bool> flag(const Json& value)
{
    if (!value.is_boolean())
        return mismatch(value, "a boolean");
    return value.get<bool>();
}

// Tells the two refusals apart: with U16's bounds, 65536 is OutOfRange with "invalid value:
// integer `65536`, expected u16", while 1.0 is WrongType because it is stored as floating point.
Field<std::uint64_t> unsigned_number(const Json& value, std::uint64_t max, std::string_view expected)
{
    const auto out_of_range = [&] {
        return refuse(Problem::OutOfRange, "invalid value: " + describe(value) + ", expected " + std::string(expected));
    };
    // A number written with a fraction or an exponent parses as floating point and is refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > max)
            return out_of_range();
        return number;
    }
    if (value.is_number_integer()) {
        // A value built in C++ (not parsed) holds non-negative numbers as signed.
        const auto number = value.get<std::int64_t>();
        // The sign is tested before the cast, since -1 cast to uint64 becomes the largest value
        // and would pass when max is UINT64_MAX.
        if (number < 0 || static_cast<std::uint64_t>(number) > max)
            return out_of_range();
        return static_cast<std::uint64_t>(number);
    }
    return mismatch(value, expected);
}

// Takes integers too and converts them to double, so whole numbers beyond 2^53 may be rounded.
Field<double> number(const Json& value, std::string_view expected)
{
    if (!value.is_number())
        return mismatch(value, expected);
    const double number = value.get<double>();
    if (!std::isfinite(number))
        return refuse(Problem::OutOfRange, "invalid value: " + describe(value) + ", expected " + std::string(expected));
    return number;
}

// The first item that is not a string refuses the whole list, and the reason describes that item
// rather than the list: ["a", 5] gives "invalid type: integer `5`, expected a string". An empty
// array gives an empty vector.
Field<std::vector<std::string>> texts(const Json& value)
{
    if (!value.is_array())
        return mismatch(value, "a sequence");
    std::vector<std::string> items;
    for (const auto& item : value) {
        if (!item.is_string())
            return mismatch(item, "a string");
        items.push_back(item.get<std::string>());
    }
    return items;
}

Field<Json> record(const Json& value)
{
    if (!value.is_object())
        return mismatch(value, "a map");
    return value;
}

// Matching is exact, including case. A value that is not a string keeps the WrongType refusal from
// text(); only a string outside `allowed` becomes UnknownValue.
Field<std::string> one_of(const Json& value, std::span<const std::string_view> allowed)
{
    auto name = text(value);
    if (!name)
        return name;
    for (const auto item : allowed)
        if (item == *name)
            return name;
    // A single allowed name is quoted alone; two or more use the "one of" form, unlike choice(),
    // which joins exactly two with "or".
    const std::string expected = allowed.size() == 1 ? "`" + std::string(allowed[0]) + "`" : listed(allowed);
    return refuse(Problem::UnknownValue, "unknown variant `" + *name + "`, expected " + expected);
}

std::string json_reader_reason(std::string_view key, const FieldError& error)
{
    return error.problem == Problem::Missing ? "missing field `" + std::string(key) + "`" : error.reason;
}

// Returns the position in `choices.values`, which detail::read_one casts straight to the C++
// enumeration. The table must therefore keep the order of the enumerators, numbered from 0, or a
// name would silently read as a different member.
Field<std::size_t> choice(const Json& value, const Enumeration& choices)
{
    if (!value.is_string())
        return mismatch(value, "enum " + std::string(choices.name));
    // A reference avoids copying the string; get_ref throws on another type, so the is_string
    // check above has to stay first.
    const auto& name = value.get_ref<const std::string&>();
    const auto& values = choices.values;
    const auto it = std::find(values.begin(), values.end(), name);
    if (it != values.end())
        return static_cast<std::size_t>(it - values.begin());
    const std::string expected
        = values.size() == 2 ? "`" + std::string(values[0]) + "` or `" + std::string(values[1]) + "`" : listed(values);
    return refuse(Problem::UnknownValue, "unknown variant `" + name + "`, expected " + expected);
}

// The lambda picks the one-argument overload of text(); an overloaded name cannot be passed to the
// template by itself. The other keyed readers wrap theirs for the same reason.
Field<std::string> text(const Json& object, std::string_view key)
{
    return read_required(object, key, [](const Json& value) { return text(value); });
}

// Absent and null both give nullopt, while an empty string is a present value.
Field<std::optional<std::string>> optional_text(const Json& object, std::string_view key)
{
    return read_optional(object, key, [](const Json& value) { return text(value); });
}

// An absent flag is refused as Missing; it does not default to false.
Field<bool> flag(const Json& object, std::string_view key)
{
    return read_required(object, key, [](const Json& value) { return flag(value); });
}

Field<std::uint64_t> unsigned_number(
    const Json& object, std::string_view key, std::uint64_t max, std::string_view expected)
{
    // Capturing `max` and `expected` by reference is fine because read_required calls the lambda
    // before it returns and does not keep it.
    return read_required(
        object, key, [&](const Json& value) { return unsigned_number(value, max, expected); });
}

Field<std::optional<std::uint64_t>> optional_unsigned_number(
    const Json& object, std::string_view key, std::uint64_t max, std::string_view expected)
{
    // The bounds apply only to a present number, so nullopt comes back without any range check.
    return read_optional(
        object, key, [&](const Json& value) { return unsigned_number(value, max, expected); });
}

Field<double> number(const Json& object, std::string_view key, std::string_view expected)
{
    return read_required(object, key, [&](const Json& value) { return number(value, expected); });
}

// Keeps "not given" apart from "given but empty": an absent key or null is nullopt, [] is an empty
// vector.
Field<std::optional<std::vector<std::string>>> optional_texts(const Json& object, std::string_view key)
{
    return read_optional(object, key, [](const Json& value) { return texts(value); });
}

// The result is a copy of the nested object, so it stays usable after `object` is gone.
Field<Json> record(const Json& object, std::string_view key)
{
    return read_required(object, key, [](const Json& value) { return record(value); });
}

Field<std::string> one_of(const Json& object, std::string_view key, std::span<const std::string_view> allowed)
{
    return read_required(object, key, [&](const Json& value) { return one_of(value, allowed); });
}

} // namespace fields
