#include "agents/usage.h"

#include "support/fake_home.h"
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

constexpr const char* ACCESS_TOKEN = "sk-secret-token-42";

TEST(AgentUsage, TimestampsParseAsUtcOrNotAtAll)
{
    const std::uint64_t base = 1'709'200'800'000; // 2024-02-29T10:00:00Z
    struct Case {
        const char* text;
        std::optional<std::uint64_t> ms;
    };
    const Case cases[] = {
        { "2024-02-29T10:00:00Z", base },
        { "2024-02-29T10:00:00.987Z", base },
        { "2024-02-29T10:00:00", base },
        { "2024-02-29T10:00:00ZZ", base },
        { "2024-03-01T00:00:00Z", 1'709'251'200'000 },
        { "2100-03-01T00:00:00Z", 4'107'542'400'000 },
        { "2100-02-28T00:00:00Z", 4'107'456'000'000 },
        { "1970-01-01T00:00:00Z", 0 },
        { "+2024-+02-29T+10:00:00Z", base },
        { "2024-02-29T10:00:00+02:00", std::nullopt },
        { "2024-02-29T10:00:00.5+02:00", base },
        { "2024-02-29 10:00:00", std::nullopt },
        { "2024-02-29T10:00", std::nullopt },
        { "2024-02-29T++10:00:00", std::nullopt },
        { "1969-12-31T23:59:59Z", std::nullopt },
        { "1000000000000-01-01T00:00:00Z", std::nullopt },
        { "99999999999999999999-01-01T00:00:00Z", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(agents::parse_iso_ms(c.text), c.ms);
    }
    EXPECT_EQ(agents::days_since_epoch(2024, 3, 0), agents::days_since_epoch(2024, 3, 1));
    EXPECT_EQ(agents::days_since_epoch(2023, 13, 1), agents::days_since_epoch(2024, 1, 1));
    EXPECT_FALSE(agents::days_since_epoch(UINT64_MAX, 1, 1));
    // A year of 10^12 has a day count; it only overflows the milliseconds.
    EXPECT_TRUE(agents::days_since_epoch(1'000'000'000'000, 1, 1));
}

TEST(AgentUsage, ClaudeBucketsCountTokensAndTypedPrompts)
{
    FakeHome fake;
    fake.env.set("USERNAME", std::nullopt);
    fake.env.set("USER", "ada");
    const std::uint64_t now = 1'709'200'800'000; // 2024-02-29T10:00:00Z
    auto assistant = [](const char* stamp, Json input) {
        return Json { { "timestamp", stamp }, { "type", "assistant" },
            { "message", { { "usage", { { "input_tokens", input }, { "output_tokens", 2 }, { "cache_read_input_tokens", 3 },
                                          { "cache_creation_input_tokens", 4 } } } } } };
    };
    auto prompt = [](const char* stamp, Json content) {
        return Json { { "timestamp", stamp }, { "type", "user" }, { "message", { { "content", content } } } };
    };
    fake.dir.write("home/.claude/projects/p/a.jsonl",
        json_lines({ assistant("2024-02-29T05:00:00Z", 10),       // exactly 5 hours: all three
            assistant("2024-02-29T04:59:59.999Z", 100),        // read as 04:59:59: 24 hours and 7 days
            assistant("2024-02-29T04:59:59Z", -5),             // negative: 0
            assistant("2024-02-29T04:59:59Z", 1.5),            // fractional: 0
            assistant("2024-02-25T10:00:00Z", 1000),           // 7 days only
            assistant("2024-02-20T10:00:00Z", 10000),          // too old
            assistant("2024-02-29T09:00:00+01:00", 100000),    // offset: ignored
            prompt("2024-02-29T09:00:00Z", "typed"), prompt("2024-02-28T11:00:00Z", "yesterday"),
            prompt("2024-02-29T09:00:00Z", Json::array({ { { "type", "tool_result" } } })) })
            + "{broken\n");
    fake.dir.write("home/.claude/projects/p/deeper/b.jsonl", json_lines({ assistant("2024-02-29T09:00:00Z", 7) }));
    fake.dir.write("home/.claude/projects/top.jsonl", json_lines({ assistant("2024-02-29T09:00:00Z", 7) }));
    std::filesystem::create_directory_symlink(fake.home / ".claude" / "projects" / "p", fake.home / ".claude" / "projects" / "link");
    const auto usage = agents::get_claude_usage(now);
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_EQ(Json(*usage).dump(), Json({ { "username", "ada" },
                                            { "session_5h", { { "input", 10 }, { "output", 2 }, { "cache_read", 3 }, { "cache_write", 4 } } },
                                            { "session_24h", { { "input", 110 }, { "output", 8 }, { "cache_read", 12 }, { "cache_write", 16 } } },
                                            { "session_7d", { { "input", 1110 }, { "output", 10 }, { "cache_read", 15 }, { "cache_write", 20 } } },
                                            { "prompts_5h", 1 }, { "prompts_24h", 2 }, { "prompts_7d", 2 } })
                                       .dump());

    // No projects folder: zeros.
    FakeHome empty;
    empty.env.set("USER", std::nullopt);
    empty.env.set("USERNAME", std::nullopt);
    const auto zero = agents::get_claude_usage(now);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->username, "unknown");
    EXPECT_EQ(zero->session_7d.input, 0u);
}

TEST(AgentUsage, CodexTakesTheLatestLineWithRateLimits)
{
    auto event = [](const char* stamp, std::optional<Json> limits) {
        Json payload { { "type", "token_count" } };
        if (limits)
            payload["rate_limits"] = *limits;
        return Json { { "timestamp", stamp }, { "type", "event_msg" }, { "payload", payload } };
    };
    auto limits = [](double session, std::uint64_t resets, double weekly) {
        return Json { { "primary", { { "used_percent", session }, { "resets_at", resets } } },
            { "secondary", { { "used_percent", weekly }, { "resets_at", 5000 } } } };
    };
    FakeHome fake;
    fake.dir.write("home/.codex/sessions/2024/a.jsonl",
        json_lines({ event("2024-02-29T10:00:00Z", limits(10, 3000, 20)), event("2024-02-29T11:00:00Z", limits(30, 3000, 40)),
            event("2024-02-29T11:00:00Z", limits(99, 3000, 99)), event("2024-02-29T12:00:00Z", std::nullopt) }));
    fake.dir.write("home/.codex/sessions/2024/b.jsonl", json_lines({ event("2024-02-29T09:00:00Z", limits(77, 3000, 77)) }));
    struct Case {
        const char* name;
        std::uint64_t now;
        std::string expected;
    };
    const Case cases[] = {
        { "before both resets", 2000, R"({"session_pct":30.0,"weekly_pct":40.0,"session_resets_at":3000,"weekly_resets_at":5000})" },
        { "session window reset", 4000, R"({"session_pct":0.0,"weekly_pct":40.0,"session_resets_at":3000,"weekly_resets_at":5000})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto usage = agents::get_codex_usage(c.now);
        ASSERT_TRUE(usage) << usage.error();
        EXPECT_EQ(Json(*usage).dump(), c.expected);
    }
    FakeHome none;
    none.dir.write("home/.codex/sessions/x.jsonl", json_lines({ event("2024-02-29T10:00:00Z", std::nullopt) }));
    const auto missing = agents::get_codex_usage(0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No Codex usage data found");
}

struct UsageService {
    FakeHome fake;
    HttpServer server { std::map<std::string, HttpRoute> {} };
    agents::UsageSettings settings;

    UsageService()
    {
        fake.dir.write("home/.claude/.credentials.json", Json { { "claudeAiOauth", { { "accessToken", ACCESS_TOKEN } } } }.dump());
        settings.claude_api = server.base;
        settings.claude_web = server.base;
        settings.allow_loopback_http = true;
    }
};

TEST(AgentUsage, RateLimitsComeFromTheUsageApi)
{
    HttpServer elsewhere(std::map<std::string, std::string> { { "/api/oauth/usage", R"({"five_hour":{"utilization":1},"seven_day":{"utilization":2}})" } });
    struct Case {
        const char* name;
        HttpRoute route;
        std::string result; // JSON, or the error
        bool ok;
    };
    const Case cases[] = {
        { "full answer", { R"({"five_hour":{"utilization":12.5,"resets_at":"2024-03-01T00:00:00Z"},"seven_day":{"utilization":40,"resets_at":7}})" },
            R"({"session_pct":12.5,"weekly_pct":40.0,"session_resets_at":"2024-03-01T00:00:00Z","weekly_resets_at":null})", true },
        { "5h and 7d aliases", { R"({"5h":{"utilization":1},"7d":{"utilization":2},"five_hour":[]})" },
            R"({"session_pct":1.0,"weekly_pct":2.0,"session_resets_at":null,"weekly_resets_at":null})", true },
        { "utilization as text", { R"({"five_hour":{"utilization":"12"},"seven_day":{"utilization":2}})" },
            "No five_hour utilization in response", false },
        { "no weekly window", { R"({"session":{"utilization":3}})" }, "No seven_day utilization in response", false },
        { "401", { R"({"error":"expired"})", 401 }, "HTTP 401 Unauthorized from usage API", false },
        { "a redirect is not followed", { "", 302, { { "Location", elsewhere.base + "/api/oauth/usage" } } },
            "HTTP 302 Found from usage API", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsageService service;
        service.server.set_route("/api/oauth/usage", c.route);
        testing::internal::CaptureStderr();
        const auto limits = agents::get_claude_rate_limits(service.settings);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged.find(ACCESS_TOKEN), std::string::npos);
        ASSERT_EQ(bool(limits), c.ok) << (limits ? Json(*limits).dump() : limits.error());
        if (c.ok)
            EXPECT_EQ(Json(*limits).dump(), c.result);
        else
            EXPECT_EQ(limits.error(), c.result);
        const auto hits = service.server.hits();
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].headers.at("authorization"), std::string("Bearer ") + ACCESS_TOKEN);
        EXPECT_EQ(hits[0].headers.at("accept"), "application/json");
        EXPECT_EQ(hits[0].headers.at("anthropic-beta"), "oauth-2025-04-20");
    }
    EXPECT_TRUE(elsewhere.hits().empty());
}

TEST(AgentUsage, TheTokenGoesOnlyToHttpsAndOnlyWhenThereIsOne)
{
    UsageService service;
    service.server.set_route("/api/oauth/usage", { R"({"five_hour":{"utilization":1},"seven_day":{"utilization":2}})" });
    // The built-in settings never admit plain http, not even to 127.0.0.1.
    const agents::UsageSettings builtin;
    EXPECT_FALSE(builtin.allow_loopback_http);
    EXPECT_TRUE(builtin.claude_api.starts_with("https://"));
    EXPECT_TRUE(builtin.claude_web.starts_with("https://"));
    auto refused = builtin;
    refused.claude_api = service.server.base;
    refused.claude_web = service.server.base;
    const auto limits = agents::get_claude_rate_limits(refused);
    ASSERT_FALSE(limits);
    EXPECT_NE(limits.error().find("must use https"), std::string::npos);
    const auto plan = agents::get_claude_plan_usage(refused);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->dump().find(ACCESS_TOKEN), std::string::npos);
    EXPECT_TRUE(service.server.hits().empty());

    FakeHome tokenless;
    const auto none = agents::get_claude_rate_limits(service.settings);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No Claude OAuth token found");
    EXPECT_FALSE(agents::get_claude_plan_usage(service.settings));
}

TEST(AgentUsage, PlanUsageReportsEachRequestInItsEntry)
{
    UsageService service;
    service.server.set_route("/api/auth/session", { R"({"user":"ada"})" });
    service.server.set_route("/api/rate_limits", { "oops, not JSON", 500 });
    std::string refused;
    {
        HttpServer gone(std::map<std::string, std::string> {});
        refused = gone.base;
    }
    testing::internal::CaptureStderr();
    const auto plan = agents::get_claude_plan_usage(service.settings);
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(logged.find(ACCESS_TOKEN), std::string::npos);
    EXPECT_EQ(plan->dump().find(ACCESS_TOKEN), std::string::npos);
    EXPECT_EQ((*plan)[service.server.base + "/api/auth/session"].dump(), R"({"status":200,"body":{"user":"ada"}})");
    EXPECT_EQ((*plan)[service.server.base + "/api/rate_limits"].dump(), R"({"status":500,"body":"oops, not JSON"})");
    EXPECT_EQ((*plan)[service.server.base + "/api/account"].dump(), R"({"status":404,"body":""})");
    const auto hits = service.server.hits();
    ASSERT_EQ(hits.size(), 3u);
    for (const auto& hit : hits) {
        EXPECT_EQ(hit.headers.at("cookie"), std::string("sessionKey=") + ACCESS_TOKEN);
        EXPECT_EQ(hit.headers.at("anthropic-client-platform"), "web_claude_ai");
        EXPECT_EQ(hit.headers.at("anthropic-client-type"), "claude-web-client");
    }

    // A refused port is an entry with the error, not a failure.
    service.settings.claude_web = refused;
    const auto offline = agents::get_claude_plan_usage(service.settings);
    ASSERT_TRUE(offline);
    ASSERT_EQ(offline->size(), 3u);
    for (const auto& [address, entry] : offline->items()) {
        EXPECT_TRUE(entry.contains("error")) << address;
        EXPECT_EQ(entry.dump().find(ACCESS_TOKEN), std::string::npos);
    }
}

} // namespace
