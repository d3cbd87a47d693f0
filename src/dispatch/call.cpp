// The page's door onto the field reader. Its error texts follow one shape:
//   invalid args `rows` for command `create_pty`: invalid value: integer `70000`, expected u16
#include "dispatch/call.h"

namespace dispatch {

Call::Call(shell::App& app, workbench::Workbench& bench, std::string_view command, const Json* arguments,
    ChannelOpener open_channel)
    : app(app)
    , bench(bench)
    , command(command)
    , m_arguments(arguments)
    , m_open_channel(std::move(open_channel))
{
}

std::string page_argument_error(std::string_view command, std::string_view key, const fields::FieldError& error)
{
    const std::string reason = error.problem == fields::Problem::Missing
        ? "command " + std::string(command) + " missing required key " + std::string(key)
        : error.reason;
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

template <class T>
Result<T> Call::word(std::string_view key, fields::Field<T> field) const
{
    if (!field)
        return fail(page_argument_error(command, key, field.error()));
    return std::move(*field);
}

Result<const Json*> Call::object(std::string_view key) const
{
    if (!m_arguments || !m_arguments->is_object())
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command)
            + "`: command arguments must be a JSON object, not raw bytes");
    return m_arguments;
}

Result<std::string> Call::text(std::string_view key) const
{
    TRY(arguments, object(key));
    return word(key, fields::text(*arguments, key));
}

Result<std::optional<std::string>> Call::optional_text(std::string_view key) const
{
    TRY(arguments, object(key));
    return word(key, fields::optional_text(*arguments, key));
}

Result<bool> Call::flag(std::string_view key) const
{
    TRY(arguments, object(key));
    return word(key, fields::flag(*arguments, key));
}

Result<std::uint16_t> Call::u16(std::string_view key) const
{
    TRY(arguments, object(key));
    TRY(number, word(key, fields::unsigned_number(*arguments, key, 65535, "u16")));
    return static_cast<std::uint16_t>(number);
}

Result<std::uint64_t> Call::u64(std::string_view key) const
{
    TRY(arguments, object(key));
    return word(key, fields::unsigned_number(*arguments, key, UINT64_MAX, "u64"));
}

Result<std::optional<std::uint64_t>> Call::count(std::string_view key) const
{
    TRY(arguments, object(key));
    return word(key, fields::optional_unsigned_number(*arguments, key, SIZE_MAX, "usize"));
}

Result<std::optional<std::vector<std::string>>> Call::texts(std::string_view key) const
{
    TRY(arguments, object(key));
    return word(key, fields::optional_texts(*arguments, key));
}

Result<Json> Call::record(std::string_view key) const
{
    TRY(arguments, object(key));
    return word(key, fields::record(*arguments, key));
}

Result<Json> Call::value(std::string_view key) const
{
    TRY(arguments, object(key));
    const Json* value = fields::find(*arguments, key, true);
    if (!value)
        return fail(page_argument_error(command, key, fields::FieldError { fields::Problem::Missing, {} }));
    return *value;
}

std::string Call::invalid(std::string_view key, const std::string& reason) const
{
    return page_argument_error(command, key, fields::FieldError { fields::Problem::WrongType, reason });
}

Result<shell::ChannelPtr> Call::channel(std::string_view key) const
{
    TRY(arguments, object(key));
    const Json* value = fields::find(*arguments, key, true);
    if (!value)
        return fail(page_argument_error(command, key, fields::FieldError { fields::Problem::Missing, {} }));
    shell::ChannelPtr channel = m_open_channel ? m_open_channel(*value) : nullptr;
    if (!channel)
        return fail(page_argument_error(command, key,
            fields::FieldError { fields::Problem::WrongType,
                "invalid type: " + fields::describe(*value) + ", expected a channel reference" }));
    return channel;
}

} // namespace dispatch
