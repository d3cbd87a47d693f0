// The test bridge: the embedded page and the page's calls, channels and events over HTTP and a
// WebSocket on 127.0.0.1, so a browser can drive the real page against the real back end.
// Compiled in only for test builds and started only when the environment asks.
#pragma once

#include "core/result.h"
#include "shell/builder.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace bridge {

// Binds 127.0.0.1 on a port the system chooses with a new token; returns the page's URL,
// "http://127.0.0.1:<port>/<token>/index.html".
Result<std::string> start(shell::App& app, const shell::InvokeHandler& handler, const shell::EventSinkAdder& add_sink);

// The asset path below "/<token>", or none when the target does not start with it.
std::optional<std::string> asset_path(std::string_view target, std::string_view token);

} // namespace bridge
