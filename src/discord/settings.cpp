// The `.env` reader and the lookup order of the presence settings.
#include "discord/settings.h"

#include "core/text.h"
#include "sys/file.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace discord_rpc {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool is_key(std::string_view key)
{
    if (key.empty() || (key[0] >= '0' && key[0] <= '9'))
        return false;
    for (char c : key) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
            || c == '.';
        if (!word)
            return false;
    }
    return true;
}

// What may follow a closing quote: nothing, or blanks and a comment.
bool is_tail(std::string_view rest)
{
    rest = trim_blanks(rest);
    return rest.empty() || rest.front() == '#';
}

std::optional<std::string> parse_value(std::string_view raw)
{
    raw = trim_blanks(raw);
    if (raw.empty())
        return std::string();
    if (raw.front() == '\'') {
        const auto close = raw.find('\'', 1);
        if (close == std::string_view::npos || !is_tail(raw.substr(close + 1)))
            return std::nullopt;
        return std::string(raw.substr(1, close - 1));
    }
    if (raw.front() == '"') {
        std::string value;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '"')
                return is_tail(raw.substr(i + 1)) ? std::optional(value) : std::nullopt;
            if (c != '\\' || i + 1 == raw.size()) {
                value += c;
                continue;
            }
            const char escaped = raw[++i];
            switch (escaped) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            default: value += escaped; break;
            }
        }
        return std::nullopt;
    }
    // Unquoted: a '#' after a blank starts a comment; one inside a word is part of the value.
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '#' && is_blank(raw[i - 1])) {
            raw = trim_blanks(raw.substr(0, i));
            break;
        }
    }
    if (raw.front() == '#')
        return std::string();
    return std::string(raw);
}

std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line)
{
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    if (line.starts_with("export") && line.size() > 6 && is_blank(line[6]))
        line = trim_blanks(line.substr(7));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    if (!is_key(key))
        return std::nullopt;
    auto value = parse_value(line.substr(equals + 1));
    if (!value || !text::is_valid_utf8(*value))
        return std::nullopt;
    return std::pair(std::string(key), std::move(*value));
}

std::optional<std::string> value_in_file(const std::filesystem::path& path, std::string_view key)
{
    // Only plain files: opening a FIFO named .env would block the caller.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    auto text = sys::read_file(path);
    if (!text)
        return std::nullopt;
    for (auto& [name, value] : parse_dotenv(*text)) {
        if (name == key)
            return std::move(value);
    }
    return std::nullopt;
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string_view line : text::split_lines(text)) {
        if (auto entry = parse_line(line))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<std::string> dotenv_value(std::string_view key)
{
    if (auto value = value_in_file(".env", key))
        return value;
    return value_in_file("../.env", key);
}

std::optional<std::string> lookup_setting(std::string_view key)
{
    const char* variable = std::getenv(std::string(key).c_str());
    if (variable && text::is_valid_utf8(variable))
        return std::string(variable);
    return dotenv_value(key);
}

std::string resolve_client_id(std::string_view builtin_id)
{
    const auto value = lookup_setting(CLIENT_ID_KEY);
    return std::string(text::trim(value ? std::string_view(*value) : builtin_id));
}

} // namespace discord_rpc
