// The approval broker. Whoever takes the entry out of the broker decides: the answer, when
// resolve took it, or the time-out, when the waiter did.
#include "mcp/approval.h"

#include "core/text.h"
#include "mcp/answer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <vector>

namespace mcp {

namespace {

// Takes the entry out when it is still there. False when resolve took it first: its value is
// then on the way.
bool withdraw(ApprovalBroker& broker, const std::string& id)
{
    std::lock_guard lock(broker.mutex);
    return broker.pending.erase(id) > 0;
}

Result<void> outcome(bool approved)
{
    if (!approved)
        return fail("The user rejected this action");
    return {};
}

// The answer that was sent; an answer channel dropped unanswered (the agent is gone) is none.
std::optional<bool> delivered(std::future<bool>& answer)
{
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

Result<void> expired(const Emit& emit, const std::string& id)
{
    Json payload = Json::object();
    payload["id"] = id;
    // The request times out in the back end either way; a prompt that missed this stays until
    // answered, and that answer finds nothing.
    static_cast<void>(emit("mcp-approval-expired", payload));
    return fail("Approval timed out");
}

bool is_shown_as_escape(UChar32 c)
{
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

void append_escape(std::string& out, UChar32 c)
{
    switch (c) {
    case '\r':
        out += "\\r";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    char escape[16];
    if (c < 0x80)
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
    else if (c <= 0xFFFF)
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    else
        std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
    out += escape;
}

} // namespace

std::string visible_detail(std::string_view detail)
{
    const std::string text = text::lossy_utf8(detail);
    std::string shown;
    shown.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c >= 0 && is_shown_as_escape(c))
            append_escape(shown, c);
        else
            shown.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    }
    return shown;
}

Result<void> require_approval(ApprovalBroker& broker, const Emit& emit, std::string_view title,
    std::string_view detail, std::chrono::milliseconds timeout, const CallScope* caller)
{
    const std::string id = unique_id("approval");
    auto reply = std::make_shared<std::promise<bool>>();
    auto answer = reply->get_future();
    {
        std::lock_guard lock(broker.mutex);
        broker.pending[id] = PendingApproval { std::move(reply), caller };
    }
    // Checked after the entry is in: an agent that leaves from now on finds it there.
    if (caller && caller->gone) {
        static_cast<void>(withdraw(broker, id));
        return fail("Approval timed out");
    }
    Json request = Json::object();
    request["id"] = id;
    request["title"] = visible_detail(title);
    request["detail"] = visible_detail(detail);
    if (!emit("mcp-approval-requested", request)) {
        if (withdraw(broker, id))
            return fail("Could not show the approval prompt");
        auto answered = delivered(answer);
        return answered ? outcome(*answered) : fail("Could not show the approval prompt");
    }
    // wait_for measures on the steady clock, so a change of the wall clock neither shortens nor
    // stretches the wait.
    if (answer.wait_for(timeout) == std::future_status::ready) {
        auto answered = delivered(answer);
        return answered ? outcome(*answered) : expired(emit, id);
    }
    if (withdraw(broker, id))
        return expired(emit, id);
    // resolve took the entry in the instant the wait ended and has said it was delivered.
    auto answered = delivered(answer);
    return answered ? outcome(*answered) : expired(emit, id);
}

bool resolve_approval(ApprovalBroker& broker, const std::string& id, bool approved)
{
    std::shared_ptr<std::promise<bool>> reply;
    {
        std::lock_guard lock(broker.mutex);
        const auto it = broker.pending.find(id);
        if (it == broker.pending.end())
            return false;
        reply = std::move(it->second.reply);
        broker.pending.erase(it);
    }
    reply->set_value(approved);
    return true;
}

void abandon_approvals(ApprovalBroker& broker, CallScope& caller)
{
    caller.gone = true;
    // Dropped outside the lock: each waiter then finds its channel broken and gives up.
    std::vector<std::shared_ptr<std::promise<bool>>> dropped;
    std::lock_guard lock(broker.mutex);
    for (auto it = broker.pending.begin(); it != broker.pending.end();) {
        if (it->second.caller == &caller) {
            dropped.push_back(std::move(it->second.reply));
            it = broker.pending.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace mcp
