#include "mcp/approval.h"

#include "mcp/answer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Records every request the broker shows; can refuse to show them.
struct Prompt {
    std::mutex mutex; // guards ids
    std::vector<std::string> ids;
    bool fails = false;

    mcp::Emit emit()
    {
        return [this](std::string_view event, const Json& payload) -> Result<void> {
            EXPECT_EQ(event, "mcp-approval-requested");
            {
                std::lock_guard lock(mutex);
                ids.push_back(payload["id"]);
            }
            if (fails)
                return fail("the payload cannot be handed to the shell");
            return {};
        };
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
    EXPECT_FALSE(mcp::resolve_approval(broker, prompt.wait_for(0), true));
    EXPECT_TRUE(broker.pending.empty());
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

TEST(McpIds, CounterStartsAtZeroAndIsUniqueAcrossThreads)
{
    // Other tests in this process may have drawn ids already: the "threadsafe" style runs the
    // check in a freshly started copy of the test program, where these are the first ids made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto first = mcp::unique_id("terminal");
            const auto second = mcp::unique_id("task");
            const bool fresh = first.starts_with("terminal-") && first.ends_with("-0")
                && second.starts_with("task-") && second.ends_with("-1")
                && second.find_first_not_of("task-0123456789abcdef") == std::string::npos;
            std::fprintf(stderr, "%s %s\n", first.c_str(), second.c_str());
            std::_Exit(fresh ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    std::vector<std::vector<std::string>> made(8);
    std::vector<std::thread> threads;
    for (auto& ids : made)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 2000; ++i)
                ids.push_back(mcp::unique_id("approval"));
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> all;
    for (const auto& ids : made)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), 8u * 2000u);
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
