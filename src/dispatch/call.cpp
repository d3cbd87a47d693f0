// The argument reader. Its error texts follow one shape:
//   invalid args `rows` for command `create_pty`: invalid value: integer `70000`, expected u16
#include "dispatch/call.h"

#include "core/fields.h"

namespace dispatch {

namespace {

std::string type_mismatch(const Json& value, std::string_view expected)
{
    return "invalid type: " + fields::describe(value) + ", expected " + std::string(expected);
}

} // namespace

Call::Call(shell::App& app, std::string_view command, const Json* arguments, ChannelOpener open_channel)
    : app(app)
    , command(command)
    , m_arguments(arguments)
    , m_open_channel(std::move(open_channel))
{
}

std::string Call::invalid(std::string_view key, const std::string& reason) const
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

Result<const Json*> Call::lookup(std::string_view key, bool required) const
{
    if (!m_arguments || !m_arguments->is_object())
        return fail(invalid(key, "command arguments must be a JSON object, not raw bytes"));
    const auto it = m_arguments->find(key);
    if (it == m_arguments->end() || (!required && it->is_null())) {
        if (required)
            return fail(invalid(key, "command " + std::string(command) + " missing required key " + std::string(key)));
        return static_cast<const Json*>(nullptr);
    }
    return &*it;
}

Result<std::string> Call::text(std::string_view key) const
{
    TRY(value, lookup(key, true));
    if (!value->is_string())
        return fail(invalid(key, type_mismatch(*value, "a string")));
    return value->get<std::string>();
}

Result<std::optional<std::string>> Call::optional_text(std::string_view key) const
{
    TRY(value, lookup(key, false));
    if (!value)
        return std::optional<std::string>();
    if (!value->is_string())
        return fail(invalid(key, type_mismatch(*value, "a string")));
    return std::optional<std::string>(value->get<std::string>());
}

Result<bool> Call::flag(std::string_view key) const
{
    TRY(value, lookup(key, true));
    if (!value->is_boolean())
        return fail(invalid(key, type_mismatch(*value, "a boolean")));
    return value->get<bool>();
}

Result<std::uint64_t> Call::unsigned_integer(std::string_view key, const Json& value, std::uint64_t max,
    std::string_view expected) const
{
    // A number written with a fraction or an exponent parses as floating point and is refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > max)
            return fail(invalid(key, "invalid value: " + fields::describe(value) + ", expected " + std::string(expected)));
        return number;
    }
    if (value.is_number_integer()) {
        // A value built in C++ (not parsed) holds non-negative numbers as signed.
        const auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max)
            return fail(invalid(key, "invalid value: " + fields::describe(value) + ", expected " + std::string(expected)));
        return static_cast<std::uint64_t>(number);
    }
    return fail(invalid(key, type_mismatch(value, expected)));
}

Result<std::uint16_t> Call::u16(std::string_view key) const
{
    TRY(value, lookup(key, true));
    TRY(number, unsigned_integer(key, *value, 65535, "u16"));
    return static_cast<std::uint16_t>(number);
}

Result<std::uint64_t> Call::u64(std::string_view key) const
{
    TRY(value, lookup(key, true));
    return unsigned_integer(key, *value, UINT64_MAX, "u64");
}

Result<std::optional<std::uint64_t>> Call::count(std::string_view key) const
{
    TRY(value, lookup(key, false));
    if (!value)
        return std::optional<std::uint64_t>();
    TRY(number, unsigned_integer(key, *value, SIZE_MAX, "usize"));
    return std::optional<std::uint64_t>(number);
}

Result<std::optional<std::vector<std::string>>> Call::texts(std::string_view key) const
{
    TRY(value, lookup(key, false));
    if (!value)
        return std::optional<std::vector<std::string>>();
    if (!value->is_array())
        return fail(invalid(key, type_mismatch(*value, "a sequence")));
    std::vector<std::string> items;
    for (const auto& item : *value) {
        if (!item.is_string())
            return fail(invalid(key, type_mismatch(item, "a string")));
        items.push_back(item.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(items));
}

Result<Json> Call::record(std::string_view key) const
{
    TRY(value, lookup(key, true));
    if (!value->is_object())
        return fail(invalid(key, type_mismatch(*value, "a map")));
    return *value;
}

Result<shell::ChannelPtr> Call::channel(std::string_view key) const
{
    TRY(value, lookup(key, true));
    shell::ChannelPtr channel = m_open_channel ? m_open_channel(*value) : nullptr;
    if (!channel)
        return fail(invalid(key, type_mismatch(*value, "a channel reference")));
    return channel;
}

} // namespace dispatch
