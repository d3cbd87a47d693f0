// Schemas of the tool parameters, in the form agents' clients validate against.
#include "mcp/schema.h"

namespace mcp {

namespace {

Json type_of(fields::Kind kind)
{
    switch (kind) {
    case fields::Kind::Text:
        return "string";
    case fields::Kind::Flag:
        return "boolean";
    default:
        return "integer";
    }
}

Json property(const fields::Shape& field)
{
    Json schema = Json::object();
    if (!field.description.empty())
        schema["description"] = field.description;
    if (field.kind == fields::Kind::Choice) {
        Json reference = { { "$ref", "#/$defs/" + std::string(field.choices().name) } };
        if (field.required)
            schema.update(reference);
        else
            schema["anyOf"] = Json::array({ reference, { { "type", "null" } } });
        return schema;
    }
    schema["type"] = field.required ? type_of(field.kind) : Json::array({ type_of(field.kind), "null" });
    if (field.kind == fields::Kind::Unsigned) {
        schema["format"] = "uint";
        schema["minimum"] = 0;
    }
    return schema;
}

} // namespace

Json build_schema(std::span<const fields::Shape* const> fields)
{
    Json schema = { { "$schema", "https://json-schema.org/draft/2020-12/schema" }, { "type", "object" } };
    Json properties = Json::object();
    Json required = Json::array();
    Json definitions = Json::object();
    for (const fields::Shape* field : fields) {
        properties[std::string(field->key)] = property(*field);
        if (field->required)
            required.push_back(field->key);
        if (field->kind == fields::Kind::Choice) {
            Json values = Json::array();
            for (const auto value : field->choices().values)
                values.push_back(value);
            definitions[std::string(field->choices().name)] = { { "type", "string" }, { "enum", values } };
        }
    }
    schema["properties"] = std::move(properties);
    if (!required.empty())
        schema["required"] = std::move(required);
    if (!definitions.empty())
        schema["$defs"] = std::move(definitions);
    return schema;
}

const Json& empty_schema()
{
    static const Json SCHEMA = { { "type", "object" }, { "properties", Json::object() } };
    return SCHEMA;
}

} // namespace mcp
