// The voice settings record. Errors name the type as "struct SttConfig", as the settings file's
// readers have always seen them.
#include "stt/config.h"

#include <array>
#include <set>

namespace stt {

namespace {

constexpr std::array<std::string_view, 6> KEYS = { "model_path", "device_name", "mode", "shortcut_key", "language",
    "engine_type" };

std::string kind(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer";
    case Json::value_t::number_float:
        return "floating point";
    case Json::value_t::string:
        return "string";
    case Json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

Result<void> read_field(SttConfig& config, std::size_t index, const Json& value)
{
    if (index == 1) {
        if (value.is_null()) {
            config.device_name.reset();
            return {};
        }
        if (!value.is_string())
            return fail("invalid type: " + kind(value) + ", expected a string for `device_name`");
        config.device_name = value.get<std::string>();
        return {};
    }
    if (!value.is_string())
        return fail("invalid type: " + kind(value) + ", expected a string for `" + std::string(KEYS[index]) + "`");
    static constexpr std::array<std::string SttConfig::*, 6> TEXTS = { &SttConfig::model_path, nullptr, &SttConfig::mode,
        &SttConfig::shortcut_key, &SttConfig::language, &SttConfig::engine_type };
    config.*TEXTS[index] = value.get<std::string>();
    return {};
}

} // namespace

std::string default_mode() { return "toggle"; }
std::string default_shortcut() { return "CommandOrControl+Shift+Space"; }
std::string default_language() { return "auto"; }
std::string default_engine_type() { return "whisper"; }

Json to_json(const SttConfig& config)
{
    Json value = Json::object();
    value["model_path"] = config.model_path;
    value["device_name"] = config.device_name ? Json(*config.device_name) : Json(nullptr);
    value["mode"] = config.mode;
    value["shortcut_key"] = config.shortcut_key;
    value["language"] = config.language;
    value["engine_type"] = config.engine_type;
    return value;
}

Result<SttConfig> config_from_json(const Json& value)
{
    SttConfig config;
    if (value.is_array()) {
        if (value.size() > KEYS.size())
            return fail("invalid length " + std::to_string(value.size()) + ", expected struct SttConfig with at most 6 elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            TRY_VOID(read_field(config, i, value[i]));
        return config;
    }
    if (!value.is_object())
        return fail("invalid type: " + kind(value) + ", expected struct SttConfig");
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        const auto it = value.find(KEYS[i]);
        if (it != value.end())
            TRY_VOID(read_field(config, i, *it));
    }
    return config;
}

Result<SttConfig> parse_config(std::string_view text)
{
    // The parser keeps the last of two equal keys, so duplicates are caught on the way in.
    std::set<std::string> seen;
    std::optional<std::string> duplicate;
    const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second && !duplicate)
            duplicate = parsed.get<std::string>();
        return true;
    };
    const auto value = json::parse(text, watch);
    if (!value)
        return fail("invalid JSON for struct SttConfig");
    if (duplicate)
        return fail("duplicate field `" + *duplicate + "`");
    return config_from_json(*value);
}

} // namespace stt
