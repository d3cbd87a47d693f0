// SttConfig: the voice settings, read from and written to stt-config.json.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace stt {

std::string default_mode();
std::string default_shortcut();
std::string default_language();
std::string default_engine_type();

struct SttConfig {
    std::string model_path;
    std::optional<std::string> device_name;
    std::string mode = default_mode();
    std::string shortcut_key = default_shortcut();
    std::string language = default_language();
    std::string engine_type = default_engine_type();

    bool operator==(const SttConfig&) const = default;
};

// The six keys in table order; `device_name` null when absent.
Json to_json(const SttConfig& config);

// An object (missing keys take their defaults, unknown keys ignored) or an array of up to six
// values in key order. The value has already lost any duplicate key; use parse_config on text.
Result<SttConfig> config_from_json(const Json& value);

// As config_from_json, but from text, so a key given twice is refused too.
Result<SttConfig> parse_config(std::string_view text);

} // namespace stt
