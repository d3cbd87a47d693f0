// Command handlers of voice input, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"
#include "stt/config.h"

#include <array>
#include <string>

namespace shell {
class App;
}

namespace cmd {

struct SttConfigureArgs {
    stt::SttConfig config;
    static constexpr auto table()
    {
        return std::array { fields::field<&SttConfigureArgs::config, stt::config_from_json>("config") };
    }
};

struct CheckModelArgs {
    std::string model_path;
    static constexpr auto table() { return std::array { fields::field<&CheckModelArgs::model_path>("modelPath") }; }
};

struct DownloadModelArgs {
    std::string dest_dir;
    std::string model;
    static constexpr auto table()
    {
        return std::array { fields::field<&DownloadModelArgs::dest_dir>("destDir"),
            fields::field<&DownloadModelArgs::model>("model") };
    }
};

Result<void> stt_start(shell::App& app);
Result<std::string> stt_stop(shell::App& app);
Result<bool> stt_status(shell::App& app);
Result<Json> stt_audio_level(shell::App& app);
Result<Json> stt_get_config(shell::App& app);
Result<void> stt_configure(shell::App& app, const SttConfigureArgs& args);
Result<Json> stt_list_devices();
Result<Json> stt_binary_status();
Result<Json> stt_prepare_binary();
Result<Json> stt_check_model(const CheckModelArgs& args);
Result<std::string> stt_default_model_dir(shell::App& app);
Result<Json> stt_check_parakeet(shell::App& app);
// What the build can download: {"parakeet": bool, "whisper": [{"model", "bytes" or null}]}.
Result<Json> stt_download_sources();
Result<std::string> stt_download_parakeet(shell::App& app);
Result<std::string> stt_download_model(shell::App& app, const DownloadModelArgs& args);

} // namespace cmd
