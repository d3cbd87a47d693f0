// The agents' tool parameters: ten plain records and seven enumerations, each described once by
// a static table of fields from which both the argument reader and the input schemas work.
#pragma once

#include "core/json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mcp {

// An enumeration as agents write it: its name in the schema and its values in table order.
struct Enumeration {
    std::string_view name;
    std::span<const std::string_view> values;
};

enum class TerminalsAction : std::uint8_t { List, Add, Rename, Close, SendInput };
enum class AppsAction : std::uint8_t { List, Add, Update, Remove, Start, Stop, Logs };
enum class KanbanAction : std::uint8_t { Get, GetTask, AddColumn, DeleteColumn, AddTask, UpdateTask, MoveTask, DeleteTask };
enum class GitAction : std::uint8_t {
    Status, Diff, Stage, Unstage, Commit, Branches, CreateBranch, SwitchBranch, DeleteBranch, Pull, Push
};
enum class BrowserAction : std::uint8_t { Status, Navigate, Back, Forward, Reload };
enum class SplitDirection : std::uint8_t { Right, Down };
enum class Priority : std::uint8_t { Low, Medium, High };

// The enumeration table of each C++ enumeration, and its wire text.
template <class E>
const Enumeration& enumeration();
template <class E>
std::string_view wire_name(E value)
{
    return enumeration<E>().values[static_cast<std::size_t>(value)];
}

enum class FieldKind : std::uint8_t { Text, Flag, Unsigned, Choice };

// One value as read from the arguments, before it is stored in its field.
struct FieldValue {
    std::string text;
    bool flag = false;
    std::uint64_t number = 0;
    std::size_t choice = 0;
};

// What the reader and the schema need of one field: its key, kind, whether it must be given,
// its schema description (empty: none) and, for a choice, its enumeration.
struct FieldShape {
    std::string_view key;
    FieldKind kind;
    bool required;
    std::string_view description;
    const Enumeration* choices;
};

// A field of record R: its shape and where a read value goes.
template <class R>
struct Field : FieldShape {
    void (*store)(R& record, FieldValue& value);
};

namespace detail {

template <class T>
struct Optional : std::false_type {
    using type = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
    using type = T;
};

template <class T>
constexpr FieldKind kind_of()
{
    if constexpr (std::is_same_v<T, std::string>)
        return FieldKind::Text;
    else if constexpr (std::is_same_v<T, bool>)
        return FieldKind::Flag;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return FieldKind::Unsigned;
    else {
        static_assert(std::is_enum_v<T>, "a field is a text, a flag, an unsigned integer or an enumeration");
        return FieldKind::Choice;
    }
}

template <class T>
T take(FieldValue& value)
{
    if constexpr (std::is_same_v<T, std::string>)
        return std::move(value.text);
    else if constexpr (std::is_same_v<T, bool>)
        return value.flag;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return value.number;
    else
        return static_cast<T>(value.choice);
}

template <class R, class M>
R record_of(M R::*);
template <class R, class M>
M member_of(M R::*);

} // namespace detail

// A field row, its kind and whether it is required read from the member's type: an optional
// member is optional.
template <auto Member>
constexpr auto field(std::string_view key, std::string_view description = {})
{
    using R = decltype(detail::record_of(Member));
    using M = decltype(detail::member_of(Member));
    using T = typename detail::Optional<M>::type;
    const Enumeration* choices = nullptr;
    if constexpr (std::is_enum_v<T>)
        choices = &enumeration<T>();
    return Field<R> { { key, detail::kind_of<T>(), !detail::Optional<M>::value, description, choices },
        [](R& record, FieldValue& value) { record.*Member = detail::take<T>(value); } };
}

struct TerminalsParams {
    TerminalsAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> terminal_id;
    std::optional<std::string> target_terminal_id;
    std::optional<SplitDirection> direction;
    std::optional<std::string> title;
    std::optional<std::string> initial_command;
    std::optional<std::string> input;
    std::optional<bool> submit;
    static const std::span<const Field<TerminalsParams>> FIELDS;
    static constexpr std::string_view NAME = "TerminalsParams";
};

struct AppsParams {
    AppsAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> app_id;
    std::optional<std::string> name;
    std::optional<std::string> command;
    std::optional<std::uint64_t> tail_lines;
    std::optional<std::string> query;
    static const std::span<const Field<AppsParams>> FIELDS;
    static constexpr std::string_view NAME = "AppsParams";
};

struct KanbanParams {
    KanbanAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> column;
    std::optional<std::string> target_column;
    std::optional<std::string> task_id;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<Priority> priority;
    std::optional<bool> force;
    static const std::span<const Field<KanbanParams>> FIELDS;
    static constexpr std::string_view NAME = "KanbanParams";
};

struct GitParams {
    GitAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> repository;
    std::optional<std::string> path;
    std::optional<bool> staged;
    std::optional<std::string> message;
    std::optional<std::string> branch;
    static const std::span<const Field<GitParams>> FIELDS;
    static constexpr std::string_view NAME = "GitParams";
};

struct BrowserParams {
    BrowserAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> url;
    static const std::span<const Field<BrowserParams>> FIELDS;
    static constexpr std::string_view NAME = "BrowserParams";
};

struct MemorySpaceParams {
    std::optional<std::string> space_id;
    static const std::span<const Field<MemorySpaceParams>> FIELDS;
    static constexpr std::string_view NAME = "MemorySpaceParams";
};

struct MemoryQueryParams {
    std::optional<std::string> space_id;
    std::string query;
    std::optional<std::uint64_t> limit;
    static const std::span<const Field<MemoryQueryParams>> FIELDS;
    static constexpr std::string_view NAME = "MemoryQueryParams";
};

struct MemoryContextParams {
    std::optional<std::string> space_id;
    std::string task;
    std::optional<std::uint64_t> token_budget;
    static const std::span<const Field<MemoryContextParams>> FIELDS;
    static constexpr std::string_view NAME = "MemoryContextParams";
};

struct MemoryRecordParams {
    std::optional<std::string> space_id;
    std::string title;
    std::string body;
    std::optional<std::string> source_path;
    static const std::span<const Field<MemoryRecordParams>> FIELDS;
    static constexpr std::string_view NAME = "MemoryRecordParams";
};

struct MemorySupersedeParams {
    std::optional<std::string> space_id;
    std::string id;
    std::string replacement_id;
    static const std::span<const Field<MemorySupersedeParams>> FIELDS;
    static constexpr std::string_view NAME = "MemorySupersedeParams";
};

// Reads one present, non-null value of the field's kind; the error is the reader's message
// ("invalid type: string \"10\", expected u64").
std::expected<FieldValue, std::string> read_value(const FieldShape& field, const Json& value);

std::string missing_field(std::string_view key);

// Reads a call's arguments (a JSON object) into the record, as a JSON reader does: keys matched
// exactly in the order they were written, unknown keys ignored, null for an optional field read
// as absent, missing required fields checked last. The first problem ends the reading.
template <class R>
std::expected<R, std::string> read_params(const Json& arguments)
{
    R record;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const auto f = std::find_if(R::FIELDS.begin(), R::FIELDS.end(), [&](const Field<R>& each) { return each.key == it.key(); });
        if (f == R::FIELDS.end() || (it->is_null() && !f->required))
            continue;
        auto value = read_value(*f, *it);
        if (!value)
            return std::unexpected(std::move(value.error()));
        f->store(record, *value);
    }
    for (const Field<R>& f : R::FIELDS)
        if (f.required && !arguments.contains(f.key))
            return std::unexpected(missing_field(f.key));
    return record;
}

// The shapes of a record's fields, in declaration order.
template <class R>
std::vector<const FieldShape*> shapes()
{
    std::vector<const FieldShape*> all;
    for (const Field<R>& f : R::FIELDS)
        all.push_back(&f);
    return all;
}

} // namespace mcp
