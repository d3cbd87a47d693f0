// Agent usage: token sums and prompt counts from Claude Code's logs, the latest rate-limit state in
// Codex CLI's logs, and two queries of Claude's web services with the token Claude Code stores.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agents {

struct TokenBucket {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
};

struct ClaudeUsage {
    std::string username;
    TokenBucket session_5h;
    TokenBucket session_24h;
    TokenBucket session_7d;
    std::uint32_t prompts_5h = 0;
    std::uint32_t prompts_24h = 0;
    std::uint32_t prompts_7d = 0;
};

struct CodexUsage {
    double session_pct = 0;
    double weekly_pct = 0;
    std::uint64_t session_resets_at = 0;
    std::uint64_t weekly_resets_at = 0;
};

struct ClaudeRateLimits {
    double session_pct = 0;
    double weekly_pct = 0;
    std::optional<std::string> session_resets_at;
    std::optional<std::string> weekly_resets_at;
};

void to_json(Json& json, const TokenBucket& bucket);
void to_json(Json& json, const ClaudeUsage& usage);
void to_json(Json& json, const CodexUsage& usage);
void to_json(Json& json, const ClaudeRateLimits& limits);

struct UsageSettings {
    // Base addresses, no trailing "/": the usage API and the web service.
    std::string claude_api = "https://api.anthropic.com";
    std::string claude_web = "https://claude.ai";
    // Tests only: admits http://127.0.0.1:<port>. The program's own settings never set it.
    bool allow_loopback_http = false;
};

// Days from 1970-01-01; none before 1970 or when the count does not fit.
std::optional<std::uint64_t> days_since_epoch(std::uint64_t year, std::uint64_t month, std::uint64_t day);

// "2024-02-29T10:00:00.123Z" as milliseconds since the epoch, read as UTC.
std::optional<std::uint64_t> parse_iso_ms(std::string_view text);

// The clock in milliseconds since the epoch; 0 before it.
std::uint64_t now_ms();

Result<ClaudeUsage> get_claude_usage(std::uint64_t now_ms);
Result<CodexUsage> get_codex_usage(std::uint64_t now_seconds);

// The token Claude Code keeps in ~/.claude/.credentials.json; it is never logged or returned.
std::optional<std::string> claude_oauth_token();

Result<ClaudeRateLimits> get_claude_rate_limits(const UsageSettings& settings);
// {<address>: {"status", "body"} or {"error"}} for the three plan-usage requests.
Result<Json> get_claude_plan_usage(const UsageSettings& settings);

} // namespace agents
