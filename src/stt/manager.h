// SttManager: the voice-input state (recording flag, samples, level, voice settings).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace stt {

struct SttConfig {
    std::optional<std::string> model_path;
    std::optional<std::string> device_name;
    std::string mode = "toggle";
    std::string shortcut_key = "CommandOrControl+Shift+Space";
    std::string language = "auto";
    std::string engine_type = "whisper";
};

struct SttManager {
    std::mutex mutex; // guards every field below
    bool recording = false;
    std::vector<float> samples;
    std::uint32_t sample_rate = 16000;
    std::uint16_t channels = 1;
    float level = 0.0f;
    SttConfig config;
};

} // namespace stt
