// The approval broker. Whoever takes the entry out of the broker decides, and tells the call:
// the page's answer, the time-out or the agent's cancel.
#include "mcp/approval.h"

#include "core/ids.h"
#include "core/text.h"
#include "mcp/answer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <future>
#include <vector>

namespace mcp {

namespace {

// Takes the entry out when it is still there, with what it is to be told.
std::function<void(Verdict)> take(ApprovalBroker& broker, const std::string& id)
{
    std::lock_guard lock(broker.mutex);
    const auto it = broker.pending.find(id);
    if (it == broker.pending.end())
        return nullptr;
    auto decided = std::move(it->second.decided);
    broker.pending.erase(it);
    return decided;
}

void announce_end(const Emit& emit, const std::string& id, std::string_view reason)
{
    Json payload = Json::object();
    payload["id"] = id;
    payload["reason"] = reason;
    // A prompt that missed this stays until answered, and that answer finds nothing.
    static_cast<void>(emit("mcp-approval-expired", payload));
}

std::size_t waiting_of(const ApprovalBroker& broker, const std::string& session)
{
    std::size_t count = 0;
    for (const auto& [id, entry] : broker.pending)
        if (entry.caller && entry.caller->session == session)
            ++count;
    return count;
}

// What the prompt shows of the agent: its client's name, bounded, nothing hidden in it.
std::string shown_agent(std::string_view name)
{
    constexpr std::size_t LIMIT = 64;
    std::string shown = visible_detail(name.substr(0, LIMIT));
    return shown.empty() ? std::string("agent") : shown;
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

Result<std::string> ask_approval(ApprovalBroker& broker, const Emit& emit, std::string_view title, std::string_view detail,
    const CallScope* caller, std::function<void(Verdict)> decided, const std::vector<std::string>& notes)
{
    const std::string id = ids::unique_id("approval");
    {
        std::lock_guard lock(broker.mutex);
        if (caller && !caller->session.empty() && waiting_of(broker, caller->session) >= MAX_WAITING_PER_SESSION)
            return fail("Too many actions of this agent already wait for the user's approval (at most "
                + std::to_string(MAX_WAITING_PER_SESSION) + "); wait for their answers before asking for more");
        broker.pending[id] = PendingApproval { std::move(decided), caller };
    }
    // Checked after the entry is in: an agent that leaves from now on finds it there.
    if (caller && caller->gone) {
        static_cast<void>(take(broker, id));
        return fail("The agent cancelled this call");
    }
    Json request = Json::object();
    request["id"] = id;
    request["title"] = visible_detail(title);
    request["detail"] = visible_detail(detail);
    if (!notes.empty()) {
        Json lines = Json::array();
        for (const auto& note : notes)
            lines.push_back(visible_detail(note));
        request["notes"] = std::move(lines);
    }
    if (caller && !caller->session.empty()) {
        request["session"] = caller->session;
        request["agent"] = shown_agent(caller->agent);
    }
    if (!emit("mcp-approval-requested", request)) {
        // An answer that came in the meantime was taken out with its entry and is acted on.
        if (take(broker, id))
            return fail("Could not show the approval prompt");
    }
    return id;
}

bool resolve_approval(ApprovalBroker& broker, const std::string& id, bool approved)
{
    auto decided = take(broker, id);
    if (!decided)
        return false;
    decided(approved ? Verdict::Approved : Verdict::Rejected);
    return true;
}

void expire_approval(ApprovalBroker& broker, const Emit& emit, const std::string& id)
{
    auto decided = take(broker, id);
    if (!decided)
        return;
    announce_end(emit, id, "timeout");
    decided(Verdict::TimedOut);
}

void abandon_approvals(ApprovalBroker& broker, const Emit& emit, CallScope& caller)
{
    caller.gone = true;
    std::vector<std::pair<std::string, std::function<void(Verdict)>>> withdrawn;
    {
        std::lock_guard lock(broker.mutex);
        for (auto it = broker.pending.begin(); it != broker.pending.end();) {
            if (it->second.caller == &caller) {
                withdrawn.emplace_back(it->first, std::move(it->second.decided));
                it = broker.pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [id, decided] : withdrawn) {
        announce_end(emit, id, "cancelled");
        decided(Verdict::Withdrawn);
    }
}

std::optional<std::string> refusal_text(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Approved:
        return std::nullopt;
    case Verdict::Rejected:
        return "The user rejected this action";
    case Verdict::Withdrawn:
        return "The agent cancelled this call";
    case Verdict::TimedOut:
        break;
    }
    return "Approval timed out";
}

Result<void> require_approval(ApprovalBroker& broker, const Emit& emit, std::string_view title,
    std::string_view detail, std::chrono::milliseconds timeout, const CallScope* caller, const std::vector<std::string>& notes)
{
    auto told = std::make_shared<std::promise<Verdict>>();
    auto verdict = told->get_future();
    TRY(id, ask_approval(broker, emit, title, detail, caller, [told](Verdict v) { told->set_value(v); }, notes));
    // wait_for measures on the steady clock, so a change of the wall clock neither shortens nor
    // stretches the wait.
    if (verdict.wait_for(timeout) != std::future_status::ready)
        expire_approval(broker, emit, id);
    // Settled by now: by the answer, or by the expiry just made (or an answer in its instant).
    if (const auto refused = refusal_text(verdict.get()))
        return fail(*refused);
    return {};
}

} // namespace mcp
