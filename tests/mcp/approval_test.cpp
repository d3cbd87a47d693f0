#include "mcp/approval.h"

#include "mcp/answer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Records every request the broker shows and every expiry; can refuse to show them.
struct Prompt {
    std::mutex mutex; // guards ids, details and expired
    std::vector<std::string> ids;
    std::vector<std::string> details;
    std::vector<std::string> expired;
    std::vector<std::string> reasons;
    std::vector<Json> requests;
    bool fails = false;

    mcp::Emit emit()
    {
        return [this](std::string_view event, const Json& payload) -> Result<void> {
            if (event == "mcp-approval-expired") {
                std::lock_guard lock(mutex);
                expired.push_back(payload["id"]);
                reasons.push_back(payload["reason"]);
                return {};
            }
            EXPECT_EQ(event, "mcp-approval-requested");
            {
                std::lock_guard lock(mutex);
                ids.push_back(payload["id"]);
                details.push_back(payload["detail"]);
                requests.push_back(payload);
            }
            if (fails)
                return fail("the payload cannot be handed to the shell");
            return {};
        };
    }

    std::vector<std::string> expired_ids()
    {
        std::lock_guard lock(mutex);
        return expired;
    }

    // The id of the n-th request, once it has been shown.
    std::string wait_for(std::size_t n)
    {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (ids.size() > n)
                    return ids[n];
            }
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "no request " << n;
        return {};
    }
};

std::string approval_outcome(const Result<void>& result)
{
    return result ? "approved" : result.error();
}

} // namespace

TEST(McpApproval, AnswersReachTheirWaiters)
{
    mcp::ApprovalBroker broker;
    Prompt prompt;
    EXPECT_FALSE(mcp::resolve_approval(broker, "approval-0-0", true)) << "unknown id";

    struct Case {
        const char* name;
        bool approved;
        std::string outcome;
    };
    for (const Case& c : { Case { "approve", true, "approved" }, Case { "reject", false, "The user rejected this action" } }) {
        SCOPED_TRACE(c.name);
        const std::size_t n = prompt.ids.size();
        auto waiter = std::async(std::launch::async,
            [&] { return approval_outcome(mcp::require_approval(broker, prompt.emit(), "Run terminal command", "ls")); });
        const auto id = prompt.wait_for(n);
        EXPECT_TRUE(id.starts_with("approval-"));
        EXPECT_TRUE(mcp::resolve_approval(broker, id, c.approved));
        EXPECT_FALSE(mcp::resolve_approval(broker, id, c.approved)) << "the second answer finds nothing";
        EXPECT_EQ(waiter.get(), c.outcome);
    }
    EXPECT_TRUE(broker.pending.empty());
}

TEST(McpApproval, TimeOutThenLateAnswer)
{
    mcp::ApprovalBroker broker;
    Prompt prompt;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(approval_outcome(mcp::require_approval(broker, prompt.emit(), "Close terminal", "t1", 200ms)), "Approval timed out");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    // The prompt hears of it and can close.
    EXPECT_EQ(prompt.expired_ids(), std::vector<std::string> { prompt.wait_for(0) });
    EXPECT_FALSE(mcp::resolve_approval(broker, prompt.wait_for(0), true));
    EXPECT_TRUE(broker.pending.empty());
}

TEST(McpApproval, AnAgentThatLeftGivesUpItsWaits)
{
    mcp::ApprovalBroker broker;
    Prompt prompt;
    mcp::CallScope leaving, staying;
    auto left = std::async(std::launch::async, [&] {
        return approval_outcome(mcp::require_approval(broker, prompt.emit(), "Push Git changes", "a", 60s, &leaving));
    });
    auto kept = std::async(std::launch::async, [&] {
        return approval_outcome(mcp::require_approval(broker, prompt.emit(), "Pull Git changes", "b", 60s, &staying));
    });
    prompt.wait_for(1);
    const auto started = std::chrono::steady_clock::now();
    mcp::abandon_approvals(broker, prompt.emit(), leaving);
    EXPECT_EQ(left.get(), "The agent cancelled this call");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const auto expired = prompt.expired_ids();
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_FALSE(mcp::resolve_approval(broker, expired[0], true)) << "a late answer resolves nothing";

    // The other call still waits for its own answer.
    const std::string other = expired[0] == prompt.ids[0] ? prompt.ids[1] : prompt.ids[0];
    EXPECT_TRUE(mcp::resolve_approval(broker, other, true));
    EXPECT_EQ(kept.get(), "approved");

    // A call whose agent left before it asked shows nothing and waits for nothing.
    EXPECT_EQ(approval_outcome(mcp::require_approval(broker, prompt.emit(), "Close terminal", "t1", 60s, &leaving)),
        "The agent cancelled this call");
    EXPECT_EQ(prompt.ids.size(), 2u);
    EXPECT_TRUE(broker.pending.empty());
}

TEST(McpApproval, AsksHoldNoThreadAndEachIsSettledOnce)
{
    mcp::ApprovalBroker broker;
    Prompt prompt;
    std::mutex mutex;
    std::map<std::string, std::vector<mcp::Verdict>> told;
    const auto ask = [&](const mcp::CallScope* caller, const std::string& detail) {
        auto id = mcp::ask_approval(broker, prompt.emit(), "Run app launcher", detail, caller, [&, detail](mcp::Verdict v) {
            std::lock_guard lock(mutex);
            told[detail].push_back(v);
        });
        return id ? *id : "refused: " + id.error();
    };
    mcp::CallScope first, second;
    first.session = "agent-1";
    first.agent = "claude-code[2J";
    second.session = "agent-2";
    // One thread asks them all and goes on: nothing waits.
    const std::string approved = ask(&first, "a");
    const std::string rejected = ask(&first, "b");
    const std::string timed_out = ask(&second, "c");
    const std::string withdrawn = ask(&second, "d");
    EXPECT_TRUE(mcp::resolve_approval(broker, approved, true));
    EXPECT_TRUE(mcp::resolve_approval(broker, rejected, false));
    mcp::expire_approval(broker, prompt.emit(), timed_out);
    mcp::abandon_approvals(broker, prompt.emit(), second);
    // Whatever comes later finds nothing.
    EXPECT_FALSE(mcp::resolve_approval(broker, timed_out, true));
    EXPECT_FALSE(mcp::resolve_approval(broker, withdrawn, true));
    mcp::expire_approval(broker, prompt.emit(), approved);
    using V = mcp::Verdict;
    EXPECT_EQ(told, (std::map<std::string, std::vector<V>> { { "a", { V::Approved } }, { "b", { V::Rejected } },
                        { "c", { V::TimedOut } }, { "d", { V::Withdrawn } } }));
    EXPECT_EQ(prompt.expired, (std::vector<std::string> { timed_out, withdrawn }));
    EXPECT_EQ(prompt.reasons, (std::vector<std::string> { "timeout", "cancelled" }));
    // The prompt can tell the agents apart, and shows nothing hidden in a name.
    EXPECT_EQ(prompt.requests.at(0)["session"], "agent-1");
    EXPECT_EQ(prompt.requests.at(0)["agent"], "claude-code\\x1b[2J");
    EXPECT_FALSE(mcp::ask_approval(broker, prompt.emit(), "t", "d", &second, [](mcp::Verdict) {}))
        << "a call whose agent cancelled it asks nothing";
    EXPECT_TRUE(broker.pending.empty());
}

TEST(McpApproval, OneSessionWaitsForAFewAtMost)
{
    mcp::ApprovalBroker broker;
    Prompt prompt;
    mcp::CallScope greedy, other;
    greedy.session = "agent-1";
    other.session = "agent-2";
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < mcp::MAX_WAITING_PER_SESSION; ++i)
        ids.push_back(mcp::ask_approval(broker, prompt.emit(), "Submit terminal input", "x", &greedy, [](mcp::Verdict) {}).value());
    const auto refused = mcp::ask_approval(broker, prompt.emit(), "Submit terminal input", "x", &greedy, [](mcp::Verdict) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
        "Too many actions of this agent already wait for the user's approval (at most 5); wait for their answers before asking for more");
    EXPECT_EQ(prompt.ids.size(), mcp::MAX_WAITING_PER_SESSION) << "the refused one is never shown";
    // Another agent and calls made in process are not held back by it.
    EXPECT_TRUE(mcp::ask_approval(broker, prompt.emit(), "Close terminal", "t", &other, [](mcp::Verdict) {}));
    EXPECT_TRUE(mcp::ask_approval(broker, prompt.emit(), "Close terminal", "t", nullptr, [](mcp::Verdict) {}));
    // An answer makes room again.
    EXPECT_TRUE(mcp::resolve_approval(broker, ids[0], false));
    EXPECT_TRUE(mcp::ask_approval(broker, prompt.emit(), "Submit terminal input", "x", &greedy, [](mcp::Verdict) {}));
}

TEST(McpApproval, TheDetailShowsEveryCharacterThatWouldActUnseen)
{
    const struct {
        const char* name;
        std::string detail, shown;
    } CASES[] = {
        { "plain text and spaces", "ls  -la", "ls  -la" },
        { "line ends and tab", "a\r\nb\tc", "a\\r\\nb\\tc" },
        { "escape and delete", "\x1b[8mx\x7f", "\\x1b[8mx\\x7f" },
        { "C1 controls", "\xc2\x85\xc2\x9b", "\\u0085\\u009b" },
        { "bidi isolates", "echo hi \u2067; touch bidi-marker \u2066#\u2069\u2069",
            "echo hi \\u2067; touch bidi-marker \\u2066#\\u2069\\u2069" },
        { "bidi override", "ls \u202egnp.exe", "ls \\u202egnp.exe" },
        { "embeddings and marks", "\u202a\u202b\u202c\u202d\u200e\u200f\u061c", "\\u202a\\u202b\\u202c\\u202d\\u200e\\u200f\\u061c" },
        { "zero-width characters", "a\u200bb\u200c\u200d\u2060\ufeff", "a\\u200bb\\u200c\\u200d\\u2060\\ufeff" },
        { "a tag character", "x\U000E0041", "x\\u{e0041}" },
        { "line and paragraph separators", "a\u2028b\u2029", "a\\u2028b\\u2029" },
        { "letters, no-break space, emoji", "é \u00a0漢字 \U0001F600", "é \u00a0漢字 \U0001F600" },
        { "invalid UTF-8", "a\xff", "a\uFFFD" },
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::visible_detail(c.detail), c.shown);
    }

    // The request carries the detail as shown.
    mcp::ApprovalBroker broker;
    Prompt prompt;
    auto waiter = std::async(std::launch::async,
        [&] { return approval_outcome(mcp::require_approval(broker, prompt.emit(), "Submit terminal input", "ls\u202e")); });
    EXPECT_TRUE(mcp::resolve_approval(broker, prompt.wait_for(0), false));
    EXPECT_EQ(waiter.get(), "The user rejected this action");
    EXPECT_EQ(prompt.details.at(0), "ls\\u202e");
}

TEST(McpApproval, FourWaitersEachGetTheirOwnAnswer)
{
    mcp::ApprovalBroker broker;
    Prompt prompt;
    std::vector<std::future<std::string>> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(std::async(std::launch::async,
            [&, i] { return approval_outcome(mcp::require_approval(broker, prompt.emit(), "Push Git changes", std::to_string(i))); }));
        prompt.wait_for(i);
    }
    // Answered out of order, odd ones rejected.
    for (int i : { 2, 0, 3, 1 })
        EXPECT_TRUE(mcp::resolve_approval(broker, prompt.ids[i], i % 2 == 0));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(waiters[i].get(), i % 2 == 0 ? "approved" : "The user rejected this action");
}

TEST(McpApproval, FailedEmissionWithdrawsTheRequest)
{
    mcp::ApprovalBroker broker;
    Prompt prompt;
    prompt.fails = true;
    EXPECT_EQ(approval_outcome(mcp::require_approval(broker, prompt.emit(), "Delete Kanban task", "t")),
        "Could not show the approval prompt");
    EXPECT_TRUE(broker.pending.empty());
    EXPECT_FALSE(mcp::resolve_approval(broker, prompt.ids.at(0), true));
}

TEST(McpApproval, AnAnswerTakenBeforeTheWithdrawalIsActedOn)
{
    // The answer arrives while the waiter gives up: resolve said true, so the call must act on it.
    mcp::ApprovalBroker broker;
    bool delivered = false;
    const mcp::Emit answer_then_fail = [&](std::string_view, const Json& payload) -> Result<void> {
        delivered = mcp::resolve_approval(broker, payload["id"], true);
        return fail("too late to show");
    };
    EXPECT_EQ(approval_outcome(mcp::require_approval(broker, answer_then_fail, "Create Git commit", "m")), "approved");
    EXPECT_TRUE(delivered);
}


TEST(McpAnswer, HelpersForToolBodies)
{
    const Json built = Json::parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":{}},"e":[]})");
    EXPECT_EQ(mcp::success_json(built)->text,
        "{\n  \"a\": {\n    \"c\": {},\n    \"d\": [\n      {\n        \"y\": 2,\n        \"z\": 1\n      }\n    ]\n  },\n"
        "  \"b\": 1,\n  \"e\": []\n}");
    EXPECT_EQ(mcp::success_json(Json::parse(R"({"b":1,"a":2})"), mcp::KeyOrder::AsWritten)->text, "{\n  \"b\": 1,\n  \"a\": 2\n}");
    EXPECT_EQ(mcp::success_json(Json("bad \xC3("))->text, "\"bad \xEF\xBF\xBD(\"");
    EXPECT_FALSE(mcp::success_json(built)->is_error);

    const auto error = mcp::tool_error("Terminal not found");
    EXPECT_TRUE(error->is_error);
    EXPECT_EQ(error->text, "Terminal not found");

    EXPECT_EQ(mcp::required(std::string("  t1 "), "terminal_id").value(), "t1");
    for (const auto& blank : { std::optional<std::string>(), std::optional<std::string>("  ") }) {
        const auto refused = mcp::required(blank, "terminal_id");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, -32602);
        EXPECT_EQ(refused.error().message, "terminal_id is required");
    }
}
