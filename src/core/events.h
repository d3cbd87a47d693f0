// Where the back end's events go: a broadcast to every local window, callable from any thread.
#pragma once

#include "core/json.h"

#include <functional>
#include <string_view>

using EventSink = std::function<void(std::string_view event, const Json& payload)>;
