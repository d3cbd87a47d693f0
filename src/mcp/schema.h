// The input schemas that the tool list announces: JSON Schema 2020-12 built from the field
// tables, once per process.
#pragma once

#include "core/json.h"
#include "mcp/params.h"

#include <span>

namespace mcp {

// The schema of a record with these fields.
Json build_schema(std::span<const fields::Shape* const> fields);

template <class R>
const Json& input_schema()
{
    static const Json SCHEMA = [] {
        const auto fields = fields::shapes<R>();
        return build_schema(fields);
    }();
    return SCHEMA;
}

// What `workspaces_list` takes: nothing.
const Json& empty_schema();

} // namespace mcp
