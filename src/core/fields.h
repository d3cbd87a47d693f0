// The one reader of fields in a JSON object: single fields, and whole records described by a
// table of rows (`field<&Record::member>("key")`). It answers a value or the bare reason a field
// was refused ("invalid type: integer `5`, expected a string"); each front door words the reason
// its own way around the key and the call.
#pragma once

#include "core/channel.h"
#include "core/json.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// ---- Records read by a table of their fields ----

// An enumeration as the wire writes it: its name (for schemas and reasons) and its values in the
// order of the C++ enumeration's members.
struct Enumeration {
    std::string_view name;
    std::span<const std::string_view> values;
};

// The enumeration table of each C++ enumeration a record uses: `enumeration_of(E)`, declared
// beside the enumeration and found by argument-dependent lookup.
template <class E>
const Enumeration& enumeration()
{
    return enumeration_of(E {});
}

template <class E>
std::string_view wire_name(E value)
{
    return enumeration<E>().values[static_cast<std::size_t>(value)];
}

// One of the enumeration's values as a JSON reader words it: "expected enum <name>" for another
// type, "expected `a` or `b`" for an unknown value.
Field<std::size_t> choice(const Json& value, const Enumeration& choices);

// How an unsigned field is named in reasons, and its largest value.
struct NumberType {
    std::string_view name;
    std::uint64_t max;
};
inline constexpr NumberType U16 { "u16", 65535 };
inline constexpr NumberType U64 { "u64", UINT64_MAX };
inline constexpr NumberType USIZE { "usize", SIZE_MAX };

// What a schema needs to know of a field.
enum class Kind : std::uint8_t { Text, Flag, Unsigned, Choice, Other };

// Turns a channel reference into a channel, or null when it is not one.
using ChannelOpener = std::function<ChannelPtr(const Json& reference)>;

// What reading a field may need besides its value.
struct Context {
    ChannelOpener open_channel;
};

// One row of a record's table: the wire key, whether it must be given, and what the schema says.
struct Shape {
    std::string_view key;
    Kind kind = Kind::Other;
    bool required = true;
    std::string_view description;
    const Enumeration& (*choices)() = nullptr;
    NumberType number = U64;
};

// A field of record R: its shape and how a present value is read into its member.
template <class R>
struct Row : Shape {
    std::optional<FieldError> (*store)(R& record, const Json& value, const Shape& shape, const Context& context);
};

// A refused record: the key of the first field that did not read, and why.
struct RecordError {
    std::string_view key;
    FieldError error;
};

// A refusal as a JSON reader words it: "missing field `key`", or the reason.
std::string json_reader_reason(std::string_view key, const FieldError& error);

// The order in which a record's fields are read, which decides the field a refusal names.
// - Table: the table's order, each absent required field where it stands (the page's commands).
// - Written: the arguments' order, unknown keys ignored, absent required fields checked last
//   (a JSON reader's order: the agents' tools).
enum class Order { Table, Written };

namespace detail {

template <class T>
struct Optional : std::false_type {
    using type = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
    using type = T;
};

template <class R, class M>
R record_of(M R::*);
template <class R, class M>
M member_of(M R::*);

template <class T>
constexpr Kind kind_of()
{
    if constexpr (std::is_same_v<T, std::string>)
        return Kind::Text;
    else if constexpr (std::is_same_v<T, bool>)
        return Kind::Flag;
    else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint16_t>)
        return Kind::Unsigned;
    else if constexpr (std::is_enum_v<T>)
        return Kind::Choice;
    else
        return Kind::Other;
}

// Reads one present value of type T.
template <class T>
Field<T> read_one(const Json& value, const Shape& shape, const Context& context)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return text(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return flag(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint16_t>) {
        auto number = unsigned_number(value, shape.number.max, shape.number.name);
        if (!number)
            return std::unexpected(std::move(number.error()));
        return static_cast<T>(*number);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return texts(value);
    } else if constexpr (std::is_same_v<T, Json>) {
        return record(value);
    } else if constexpr (std::is_same_v<T, ChannelPtr>) {
        ChannelPtr channel = context.open_channel ? context.open_channel(value) : nullptr;
        if (!channel)
            return std::unexpected(FieldError { Problem::WrongType,
                "invalid type: " + describe(value) + ", expected a channel reference" });
        return channel;
    } else {
        static_assert(std::is_enum_v<T>, "a field is a text, a flag, an unsigned number, a list of texts, a map, "
                                         "a channel, an enumeration or has a reader of its own");
        auto index = choice(value, shape.choices());
        if (!index)
            return std::unexpected(std::move(index.error()));
        return static_cast<T>(*index);
    }
}

template <auto Member, auto Parse>
std::optional<FieldError> store(decltype(record_of(Member))& record, const Json& value, const Shape& shape,
    const Context& context)
{
    using M = decltype(member_of(Member));
    using T = typename Optional<M>::type;
    Field<T> read = [&]() -> Field<T> {
        if constexpr (std::is_same_v<decltype(Parse), std::nullptr_t>) {
            return read_one<T>(value, shape, context);
        } else {
            // A feature's reader answers a Field, or a value or the reason as text.
            auto parsed = Parse(value);
            if constexpr (std::is_same_v<typename decltype(parsed)::error_type, FieldError>) {
                return parsed;
            } else {
                if (!parsed)
                    return std::unexpected(FieldError { Problem::WrongType, std::move(parsed.error()) });
                return std::move(*parsed);
            }
        }
    }();
    if (!read)
        return std::move(read.error());
    record.*Member = std::move(*read);
    return std::nullopt;
}

} // namespace detail

// A row for `Member`: its kind, and whether it is required, read from the member's type (an
// optional member is optional). `Parse`, when given, reads a value of a record type of the
// feature's own: `Field<T> parse(const Json&)`, or `Result<T>` whose error is the reason.
template <auto Member, auto Parse = nullptr>
constexpr auto field(std::string_view key, std::string_view description = {})
{
    using R = decltype(detail::record_of(Member));
    using M = decltype(detail::member_of(Member));
    using T = typename detail::Optional<M>::type;
    const Enumeration& (*choices)() = nullptr;
    if constexpr (std::is_enum_v<T>)
        choices = &enumeration<T>;
    NumberType number = std::is_same_v<T, std::uint16_t> ? U16 : U64;
    return Row<R> { { key, detail::kind_of<T>(), !detail::Optional<M>::value, description, choices, number },
        &detail::store<Member, Parse> };
}

// The same for an unsigned member named and bounded as `number` in reasons ("usize").
template <auto Member>
constexpr auto field(std::string_view key, NumberType number)
{
    auto row = field<Member>(key);
    row.number = number;
    return row;
}

// A record's table: `static constexpr auto table()` in the record returns the array of its rows.
template <class R>
inline constexpr auto ROWS = R::table();

// Reads `arguments` (a JSON object) into a record by its table. An optional field given as null
// counts as absent; the first problem ends the reading.
template <class R>
std::expected<R, RecordError> read_record(const Json& arguments, Order order, const Context& context = {})
{
    R record;
    const auto read = [&](const Row<R>& row, const Json& value) -> std::optional<RecordError> {
        if (auto refused = row.store(record, value, row, context))
            return RecordError { row.key, std::move(*refused) };
        return std::nullopt;
    };
    if (order == Order::Table) {
        for (const Row<R>& row : ROWS<R>) {
            const Json* value = find(arguments, row.key, row.required);
            if (!value) {
                if (row.required)
                    return std::unexpected(RecordError { row.key, FieldError { Problem::Missing, {} } });
                continue;
            }
            if (auto refused = read(row, *value))
                return std::unexpected(std::move(*refused));
        }
        return record;
    }
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const auto row = std::find_if(
            ROWS<R>.begin(), ROWS<R>.end(), [&](const Row<R>& each) { return each.key == it.key(); });
        if (row == ROWS<R>.end() || (it->is_null() && !row->required))
            continue;
        if (auto refused = read(*row, *it))
            return std::unexpected(std::move(*refused));
    }
    for (const Row<R>& row : ROWS<R>)
        if (row.required && !arguments.contains(row.key))
            return std::unexpected(RecordError { row.key, FieldError { Problem::Missing, {} } });
    return record;
}

// The shapes of a record's fields, in table order.
template <class R>
std::vector<const Shape*> shapes()
{
    std::vector<const Shape*> all;
    for (const Row<R>& row : ROWS<R>)
        all.push_back(&row);
    return all;
}

} // namespace fields
