// The approval exchange: a tool body parks on its thread until the user approves or rejects
// its action in the page, or the wait runs out.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "mcp/state.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace mcp {

inline constexpr std::chrono::milliseconds APPROVAL_TIMEOUT = std::chrono::seconds(120);

// Broadcasts an event to every window; fails when the payload cannot be handed to the shell.
using Emit = std::function<Result<void>(std::string_view event, const Json& payload)>;

// Asks the user through "mcp-approval-requested" and waits, holding no lock, at most `timeout`
// on the steady clock. Nothing on approval, else the text the tool answers.
Result<void> require_approval(ApprovalBroker& broker, const Emit& emit, std::string_view title,
    std::string_view detail, std::chrono::milliseconds timeout = APPROVAL_TIMEOUT);

// Hands the answer to the call waiting under `id`. True exactly when that call acts on it.
bool resolve_approval(ApprovalBroker& broker, const std::string& id, bool approved);

} // namespace mcp
