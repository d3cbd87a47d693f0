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
// on the steady clock. Nothing on approval, else the text the tool answers. A wait that ends
// without an answer (the time-out, or `caller` abandoned) is announced as
// "mcp-approval-expired", so the prompt can go.
Result<void> require_approval(ApprovalBroker& broker, const Emit& emit, std::string_view title,
    std::string_view detail, std::chrono::milliseconds timeout = APPROVAL_TIMEOUT, const CallScope* caller = nullptr);

// Hands the answer to the call waiting under `id`. True exactly when that call acts on it.
bool resolve_approval(ApprovalBroker& broker, const std::string& id, bool approved);

// Marks the call gone and ends its waits, now and later, as though they had timed out.
void abandon_approvals(ApprovalBroker& broker, CallScope& caller);

// The detail as the prompt shows it: every control (C0, DEL, C1), format character (bidi
// embeddings, overrides, isolates and marks, zero-width characters) and line or paragraph
// separator written as an escape ("\r", "\x1b", "\u202e"), so nothing the agent sent reorders
// or hides the text around it. Invalid UTF-8 shows as U+FFFD.
std::string visible_detail(std::string_view detail);

} // namespace mcp
