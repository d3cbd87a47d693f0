// The OAuth token only ever goes to https addresses (the HTTP client refuses others before
// connecting), redirects are not followed so it cannot be carried elsewhere, and no error text
// or result includes it.
#include "agents/usage.h"

#include "agents/home.h"
#include "agents/sessions.h"
#include "core/json_object.h"
#include "core/json.h"
#include "core/text.h"
#include "http/http.h"
#include "sys/directory.h"
#include "sys/file.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>

namespace agents {

namespace {

constexpr std::uint64_t FIVE_HOURS_MS = 18'000'000;
constexpr std::uint64_t DAY_MS = 86'400'000;
constexpr std::uint64_t WEEK_MS = 604'800'000;
// The credentials file holds a few tokens: a few KB.
constexpr std::uint64_t MAX_CREDENTIALS_BYTES = 1024 * 1024;
constexpr std::chrono::seconds REQUEST_TIMEOUT { 10 };

std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint64_t value = 0;
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The first three pieces of `text` split at `separator`, each a number.
std::optional<std::array<std::uint64_t, 3>> three_numbers(std::string_view text, char separator)
{
    std::array<std::uint64_t, 3> numbers {};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            const auto at = text.find(separator);
            if (at == std::string_view::npos)
                return std::nullopt;
            text.remove_prefix(at + 1);
        }
        const auto piece = text.substr(0, text.find(separator));
        const auto number = parse_number(piece);
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    return numbers;
}

// Leap years in 1..year.
std::uint64_t leap_years_through(std::uint64_t year)
{
    return year / 4 - year / 100 + year / 400;
}

bool add(std::uint64_t& total, std::uint64_t value)
{
    return !__builtin_add_overflow(total, value, &total);
}

bool multiply(std::uint64_t& total, std::uint64_t value)
{
    return !__builtin_mul_overflow(total, value, &total);
}

std::uint64_t count_of(const nlohmann::json* value)
{
    return value && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

double number_of(const nlohmann::json* value)
{
    return value && value->is_number() ? value->get<double>() : 0.0;
}

void add_tokens(TokenBucket& bucket, const TokenBucket& tokens)
{
    for (auto [total, value] : { std::pair { &bucket.input, tokens.input }, std::pair { &bucket.output, tokens.output },
             std::pair { &bucket.cache_read, tokens.cache_read }, std::pair { &bucket.cache_write, tokens.cache_write } })
        if (!add(*total, value))
            *total = UINT64_MAX;
}

std::uint64_t cutoff(std::uint64_t now, std::uint64_t window)
{
    return now > window ? now - window : 0;
}

std::string environment_text(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

http::Request usage_request(const UsageSettings& settings, std::string url)
{
    http::Request request;
    request.url = std::move(url);
    request.timeout = REQUEST_TIMEOUT;
    request.connect_timeout = REQUEST_TIMEOUT;
    request.redirects = http::Redirects::Refuse;
    request.allow_loopback_http = settings.allow_loopback_http;
    return request;
}

const nlohmann::json* first_window(const nlohmann::json& body, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (const auto* value = json::find_member(body, key); value && value->is_object())
            return value;
    return nullptr;
}

std::optional<std::string> resets(const nlohmann::json& window)
{
    const auto* value = json::find_member(window, "resets_at");
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

} // namespace

void to_json(Json& out, const TokenBucket& bucket)
{
    out = json::object("input", bucket.input, "output", bucket.output, "cache_read", bucket.cache_read, "cache_write",
        bucket.cache_write);
}

void to_json(Json& out, const ClaudeUsage& usage)
{
    out = json::object("username", usage.username, "session_5h", usage.session_5h, "session_24h", usage.session_24h,
        "session_7d", usage.session_7d, "prompts_5h", usage.prompts_5h, "prompts_24h", usage.prompts_24h,
        "prompts_7d", usage.prompts_7d);
}

void to_json(Json& out, const CodexUsage& usage)
{
    out = json::object("session_pct", usage.session_pct, "weekly_pct", usage.weekly_pct, "session_resets_at",
        usage.session_resets_at, "weekly_resets_at", usage.weekly_resets_at);
}

void to_json(Json& out, const ClaudeRateLimits& limits)
{
    out = json::object("session_pct", limits.session_pct, "weekly_pct", limits.weekly_pct, "session_resets_at",
        limits.session_resets_at, "weekly_resets_at", limits.weekly_resets_at);
}

std::optional<std::uint64_t> days_since_epoch(std::uint64_t year, std::uint64_t month, std::uint64_t day)
{
    static constexpr std::array<std::uint64_t, 12> MONTH_DAYS { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (year < 1970)
        return std::nullopt;
    // Closed form, so a year of 10^12 costs no more than 2024.
    std::uint64_t days = year - 1970;
    if (!multiply(days, 365) || !add(days, leap_years_through(year - 1) - leap_years_through(1969)))
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    for (std::uint64_t m = 1; m < month && m <= 12; ++m)
        if (!add(days, MONTH_DAYS[m - 1] + (m == 2 && leap ? 1 : 0)))
            return std::nullopt;
    if (day > 0 && !add(days, day - 1))
        return std::nullopt;
    return days;
}

std::optional<std::uint64_t> parse_iso_ms(std::string_view text)
{
    while (text.ends_with('Z'))
        text.remove_suffix(1);
    const auto t = text.find('T');
    if (t == std::string_view::npos)
        return std::nullopt;
    const auto date = three_numbers(text.substr(0, t), '-');
    std::string_view time = text.substr(t + 1);
    time = time.substr(0, time.find('.'));
    const auto clock = three_numbers(time, ':');
    if (!date || !clock)
        return std::nullopt;
    const auto days = days_since_epoch((*date)[0], (*date)[1], (*date)[2]);
    if (!days)
        return std::nullopt;
    std::uint64_t seconds = *days, hours = (*clock)[0], minutes = (*clock)[1];
    if (!multiply(seconds, 86'400) || !multiply(hours, 3'600) || !multiply(minutes, 60) || !add(seconds, hours)
        || !add(seconds, minutes) || !add(seconds, (*clock)[2]) || !multiply(seconds, 1'000))
        return std::nullopt;
    return seconds;
}

std::uint64_t now_ms()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

Result<ClaudeUsage> get_claude_usage(std::uint64_t now)
{
    const auto home = home_folder();
    if (!home)
        return fail("Cannot locate home directory");
    ClaudeUsage usage;
    for (const char* name : { "USERNAME", "USER" })
        if (usage.username.empty())
            usage.username = environment_text(name);
    if (usage.username.empty())
        usage.username = "unknown";
    const std::uint64_t since_5h = cutoff(now, FIVE_HOURS_MS), since_24h = cutoff(now, DAY_MS),
                        since_7d = cutoff(now, WEEK_MS);
    const auto count_line = [&](const nlohmann::json& line) {
        const auto* stamp = json::find_member(line, "timestamp");
        const std::uint64_t time = stamp && stamp->is_string() ? parse_iso_ms(stamp->get_ref<const std::string&>()).value_or(0) : 0;
        const auto* type = json::find_member(line, "type");
        if (time < since_7d || !type || !type->is_string())
            return;
        const auto* message = json::find_member(line, "message");
        if (*type == "assistant") {
            const auto* tokens = message ? json::find_member(*message, "usage") : nullptr;
            if (!tokens)
                return;
            const TokenBucket counted { count_of(json::find_member(*tokens, "input_tokens")), count_of(json::find_member(*tokens, "output_tokens")),
                count_of(json::find_member(*tokens, "cache_read_input_tokens")), count_of(json::find_member(*tokens, "cache_creation_input_tokens")) };
            add_tokens(usage.session_7d, counted);
            if (time >= since_24h)
                add_tokens(usage.session_24h, counted);
            if (time >= since_5h)
                add_tokens(usage.session_5h, counted);
        } else if (*type == "user") {
            const auto* content = message ? json::find_member(*message, "content") : nullptr;
            if (!content || !content->is_string())
                return;
            ++usage.prompts_7d;
            usage.prompts_24h += time >= since_24h;
            usage.prompts_5h += time >= since_5h;
        }
    };
    // Exactly two levels: a folder per project (its own type, links not followed), its logs.
    const auto projects = *home / ".claude" / "projects";
    auto listed = sys::list_directory(projects.string());
    for (const auto& project : listed ? *listed : std::vector<sys::DirectoryEntry> {}) {
        if (project.kind != sys::EntryKind::Directory)
            continue;
        const auto folder = projects / project.name;
        auto logs = sys::list_directory(folder.string());
        for (const auto& log : logs ? *logs : std::vector<sys::DirectoryEntry> {}) {
            const auto path = folder / log.name;
            if (path.extension() != ".jsonl")
                continue;
            if (const auto text = read_log(path))
                for_each_json_line(*text, count_line);
        }
    }
    return usage;
}

Result<CodexUsage> get_codex_usage(std::uint64_t now_seconds)
{
    const auto home = home_folder();
    if (!home)
        return fail("no home dir");
    std::vector<std::filesystem::path> paths;
    collect_jsonl(*home / ".codex" / "sessions", paths);
    std::optional<std::uint64_t> best_time;
    nlohmann::json best;
    for (const auto& path : paths) {
        const auto text = read_log(path);
        if (!text)
            continue;
        for_each_json_line(*text, [&](const nlohmann::json& line) {
            const auto* type = json::find_member(line, "type");
            const auto* payload = json::find_member(line, "payload");
            const auto* kind = payload ? json::find_member(*payload, "type") : nullptr;
            const auto* limits = payload ? json::find_member(*payload, "rate_limits") : nullptr;
            const auto* stamp = json::find_member(line, "timestamp");
            if (!type || *type != "event_msg" || !kind || *kind != "token_count" || !limits || !limits->is_object()
                || !stamp || !stamp->is_string())
                return;
            const auto time = parse_iso_ms(stamp->get_ref<const std::string&>());
            if (!time || (best_time && *time <= *best_time))
                return;
            best_time = time;
            best = *limits;
        });
    }
    if (!best_time)
        return fail("No Codex usage data found");
    CodexUsage usage;
    const auto* primary = json::find_member(best, "primary");
    const auto* secondary = json::find_member(best, "secondary");
    usage.session_resets_at = primary ? count_of(json::find_member(*primary, "resets_at")) : 0;
    usage.weekly_resets_at = secondary ? count_of(json::find_member(*secondary, "resets_at")) : 0;
    if (primary && now_seconds < usage.session_resets_at)
        usage.session_pct = number_of(json::find_member(*primary, "used_percent"));
    if (secondary && now_seconds < usage.weekly_resets_at)
        usage.weekly_pct = number_of(json::find_member(*secondary, "used_percent"));
    return usage;
}

std::optional<std::string> claude_oauth_token()
{
    const auto home = home_folder();
    if (!home)
        return std::nullopt;
    const auto text = sys::read_other_program_file(*home / ".claude" / ".credentials.json", MAX_CREDENTIALS_BYTES);
    if (!text || !*text)
        return std::nullopt;
    const auto json = json::parse<nlohmann::json>(**text).value_or(nlohmann::json());
    const auto* oauth = json::find_member(json, "claudeAiOauth");
    const auto* token = oauth ? json::find_member(*oauth, "accessToken") : nullptr;
    if (!token || !token->is_string())
        return std::nullopt;
    return token->get<std::string>();
}

Result<ClaudeRateLimits> get_claude_rate_limits(const UsageSettings& settings)
{
    const auto token = claude_oauth_token();
    if (!token)
        return fail("No Claude OAuth token found");
    auto request = usage_request(settings, settings.claude_api + "/api/oauth/usage");
    request.headers = { "Authorization: Bearer " + *token, "Accept: application/json", "anthropic-beta: oauth-2025-04-20" };
    TRY(response, http::get(request));
    if (!http::is_success(response.status))
        return fail("HTTP " + http::status_text(response.status) + " from usage API");
    TRY(body, json::parse<nlohmann::json>(response.body));
    const auto* session = first_window(body, { "five_hour", "5h", "session" });
    const auto* weekly = first_window(body, { "seven_day", "7d", "week" });
    const auto* session_use = session ? json::find_member(*session, "utilization") : nullptr;
    if (!session_use || !session_use->is_number())
        return fail("No five_hour utilization in response");
    const auto* weekly_use = weekly ? json::find_member(*weekly, "utilization") : nullptr;
    if (!weekly_use || !weekly_use->is_number())
        return fail("No seven_day utilization in response");
    return ClaudeRateLimits { session_use->get<double>(), weekly_use->get<double>(), resets(*session), resets(*weekly) };
}

Result<Json> get_claude_plan_usage(const UsageSettings& settings)
{
    const auto token = claude_oauth_token();
    if (!token)
        return fail("No OAuth token for Claude's web service was found");
    Json result = Json::object();
    for (const char* path : { "/api/auth/session", "/api/rate_limits", "/api/account" }) {
        auto request = usage_request(settings, settings.claude_web + path);
        request.headers = { "Cookie: sessionKey=" + *token, "Accept: application/json",
            "anthropic-client-platform: web_claude_ai", "anthropic-client-type: claude-web-client" };
        const auto response = http::get(request);
        if (!response) {
            result[request.url] = Json { { "error", response.error() } };
            continue;
        }
        // Not JSON, or nested too deep to keep: the text itself.
        Json body = json::parse(response->body).value_or(Json(text::lossy_utf8(response->body)));
        result[request.url] = Json { { "status", response->status }, { "body", std::move(body) } };
    }
    return result;
}

} // namespace agents
