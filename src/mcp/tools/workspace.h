// The tools' side of the shared workspace state (spaces/): the folder of the space a call acts
// on, and the writes an agent makes with the "ai-control-state-changed" event that tells the page
// of them.
#pragma once

#include "core/ids.h"
#include "core/json.h"
#include "core/result.h"
#include "mcp/router.h"
#include "spaces/spaces.h"
#include "spaces/target.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp::tools {

using spaces::LauncherApp;
using spaces::Pane;
using spaces::Space;
using ids::unique_id;
using spaces::to_json;

inline constexpr std::string_view STATE_CHANGED = "ai-control-state-changed";
using spaces::NO_ACTIVE_SPACE;

// The call's space's working directory as stored; none when it has none or does not exist.
Result<std::optional<std::string>> workdir(const ToolCall& call);
// The working directory, untrimmed, when it is not blank.
Result<std::string> required_workdir(const ToolCall& call);

struct StateChange {
    std::string area;
    std::string space_id;
    Json data;
    std::optional<std::string> pane_id;
    std::optional<std::string> title;
    std::optional<std::string> command;
};

// {"area", "spaceId", "data" (keys sorted), then only the optional keys given}.
Json to_json(const StateChange& change);
Result<void> emit_change(const ToolCall& call, const StateChange& change);

// Writes the call's space's layout, then announces it ("terminals").
Result<void> save_layout(const ToolCall& call, const Pane& layout, const std::optional<std::string>& pane_id = {},
    const std::optional<std::string>& title = {}, const std::optional<std::string>& command = {});
// Writes the call's space's launcher list, then announces it ("apps").
Result<void> save_apps(const ToolCall& call, const std::vector<LauncherApp>& list);

} // namespace mcp::tools
