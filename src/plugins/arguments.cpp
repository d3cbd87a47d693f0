// The shell operations' arguments, read with the one field reader.
#include "plugins/arguments.h"

#include <cmath>

namespace plugins {

namespace {

template <class T>
Result<T> word(std::string_view key, fields::Field<T> field)
{
    if (!field)
        return fail(shell_argument_error(key, field.error()));
    return std::move(*field);
}

const Json& object_of(const Json& arguments)
{
    static const Json empty = Json::object();
    return arguments.is_object() ? arguments : empty;
}

} // namespace

std::string shell_argument_error(std::string_view key, const fields::FieldError& error)
{
    if (error.problem == fields::Problem::Missing)
        return "missing required key " + std::string(key);
    return "invalid value for " + std::string(key) + ": " + error.reason;
}

Result<std::string> text_argument(const Json& arguments, std::string_view key)
{
    return word(key, fields::text(object_of(arguments), key));
}

Result<bool> flag_argument(const Json& arguments, std::string_view key)
{
    return word(key, fields::flag(object_of(arguments), key));
}

Result<int> pixel_argument(const Json& arguments, std::string_view key)
{
    TRY(value, word(key, fields::number(object_of(arguments), key, "a number")));
    if (std::fabs(value) > 1e7)
        return fail("invalid value for " + std::string(key));
    return static_cast<int>(std::lround(value));
}

Result<int> size_argument(const Json& arguments, std::string_view key)
{
    TRY(value, pixel_argument(arguments, key));
    if (value < 0)
        return fail("invalid value for " + std::string(key) + ": a size cannot be negative");
    return value;
}

Result<std::vector<std::string>> texts_argument(const Json& arguments, std::string_view key)
{
    const Json& object = object_of(arguments);
    const Json* value = fields::find(object, key, true);
    // An empty list names nothing, as good as none.
    if (!value || (value->is_array() && value->empty()))
        return fail(shell_argument_error(key, fields::FieldError { fields::Problem::Missing, {} }));
    return word(key, fields::texts(*value));
}

} // namespace plugins
