// The approval broker. Whoever takes the entry out of the broker decides: the answer, when
// resolve took it, or the time-out, when the waiter did.
#include "mcp/approval.h"

#include "mcp/answer.h"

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

} // namespace

Result<void> require_approval(ApprovalBroker& broker, const Emit& emit, std::string_view title,
    std::string_view detail, std::chrono::milliseconds timeout)
{
    const std::string id = unique_id("approval");
    auto reply = std::make_shared<std::promise<bool>>();
    auto answer = reply->get_future();
    {
        std::lock_guard lock(broker.mutex);
        broker.pending[id] = std::move(reply);
    }
    Json request = Json::object();
    request["id"] = id;
    request["title"] = title;
    request["detail"] = detail;
    if (!emit("mcp-approval-requested", request)) {
        if (withdraw(broker, id))
            return fail("Could not show the approval prompt");
        return outcome(answer.get());
    }
    // wait_for measures on the steady clock, so a change of the wall clock neither shortens nor
    // stretches the wait.
    if (answer.wait_for(timeout) == std::future_status::ready)
        return outcome(answer.get());
    if (withdraw(broker, id))
        return fail("Approval timed out");
    // resolve took the entry in the instant the wait ended and has said it was delivered.
    return outcome(answer.get());
}

bool resolve_approval(ApprovalBroker& broker, const std::string& id, bool approved)
{
    std::shared_ptr<std::promise<bool>> reply;
    {
        std::lock_guard lock(broker.mutex);
        const auto it = broker.pending.find(id);
        if (it == broker.pending.end())
            return false;
        reply = std::move(it->second);
        broker.pending.erase(it);
    }
    reply->set_value(approved);
    return true;
}

} // namespace mcp
