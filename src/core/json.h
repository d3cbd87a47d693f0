// The JSON type of the back end: an ordered object keeps a record's declared key order on the wire.
#pragma once

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
