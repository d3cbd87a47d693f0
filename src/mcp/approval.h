// The approval exchange: a tool call asks the user to approve or reject its action in the page
// and goes on when the answer comes, the wait runs out or the agent cancels, holding no thread
// meanwhile.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "mcp/state.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

inline constexpr std::chrono::milliseconds APPROVAL_TIMEOUT = std::chrono::seconds(120);

// Broadcasts an event to every window; fails when the payload cannot be handed to the shell.
using Emit = std::function<Result<void>(std::string_view event, const Json& payload)>;

// At most this many of one session's actions wait for the user at once: an agent that sends
// more is answered at once, so its flood never buries the prompt or anyone else's requests.
inline constexpr std::size_t MAX_WAITING_PER_SESSION = 5;

// Asks the user through "mcp-approval-requested" without waiting: `decided` is told the verdict
// exactly once, on the thread that settles it (the page's answer, the time-out, the agent's
// cancel), never under the broker's lock. The approval's id, or the text the call answers at
// once, with `decided` never told: the call is gone already, its session has the most waiting,
// or the prompt could not be shown. Whoever measures the time-out calls expire_approval.
// `notes` are lines the prompt shows under the detail (what the keys of an input do).
Result<std::string> ask_approval(ApprovalBroker& broker, const Emit& emit, std::string_view title, std::string_view detail,
    const CallScope* caller, std::function<void(Verdict)> decided, const std::vector<std::string>& notes = {});

// Hands the answer to the call waiting under `id`. True exactly when that call acts on it.
bool resolve_approval(ApprovalBroker& broker, const std::string& id, bool approved);

// Ends the wait under `id` as timed out, announced as "mcp-approval-expired" (reason "timeout"),
// so the prompt can go. Nothing when it was settled already.
void expire_approval(ApprovalBroker& broker, const Emit& emit, const std::string& id);

// Marks the call gone and withdraws its waits, now and later, each announced as
// "mcp-approval-expired" (reason "cancelled").
void abandon_approvals(ApprovalBroker& broker, const Emit& emit, CallScope& caller);

// The text a call answers for a verdict; none on approval.
std::optional<std::string> refusal_text(Verdict verdict);

// For calls made in process: asks and waits on the calling thread, at most `timeout` on the
// steady clock. Nothing on approval, else the text the tool answers.
Result<void> require_approval(ApprovalBroker& broker, const Emit& emit, std::string_view title,
    std::string_view detail, std::chrono::milliseconds timeout = APPROVAL_TIMEOUT, const CallScope* caller = nullptr,
    const std::vector<std::string>& notes = {});

// The detail as the prompt shows it: every control (C0, DEL, C1), format character (bidi
// embeddings, overrides, isolates and marks, zero-width characters) and line or paragraph
// separator written as an escape ("\r", "\x1b", "\u202e"), so nothing the agent sent reorders
// or hides the text around it. Invalid UTF-8 shows as U+FFFD.
std::string visible_detail(std::string_view detail);

} // namespace mcp
