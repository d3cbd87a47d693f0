// Command handlers of voice input.
#include "stt/commands.h"

#include "core/logging.h"
#include "shell/app.h"
#include "stt/capture.h"
#include "stt/download.h"
#include "stt/manager.h"
#include "stt/transcribe.h"
#include "stt/paths.h"
#include "stt/whisper.h"
#include "sys/file.h"

#include <filesystem>

namespace cmd {

namespace {

Result<std::filesystem::path> config_path(shell::App& app)
{
    TRY(folder, app.app_data_dir());
    TRY_VOID(sys::create_private_directories(folder));
    return folder / "stt-config.json";
}

Json binary_status(const std::optional<std::filesystem::path>& program)
{
    Json status = Json::object();
    status["ready"] = program.has_value();
    status["path"] = program ? Json(stt::path_text(*program)) : Json(nullptr);
    status["hint"] = program ? "" : std::string(stt::WHISPER_HINT);
    return status;
}

stt::DownloadEvents download_events(shell::App& app)
{
    return {
        [&app](const Json& payload) { (void)app.emit("stt-download-progress", payload); },
        [&app] { (void)app.emit("stt-download-complete", Json(nullptr)); },
    };
}

} // namespace

Result<Json> stt_get_config(shell::App& app)
{
    auto& manager = app.state<stt::SttManager>();
    TRY(path, config_path(app));
    if (!stt::path_exists(path)) {
        std::lock_guard lock(manager.mutex);
        return stt::to_json(manager.config);
    }
    TRY(text, sys::read_file(path));
    auto parsed = stt::parse_config(text);
    const stt::SttConfig config = parsed ? *parsed : stt::SttConfig {};
    {
        std::lock_guard lock(manager.mutex);
        manager.config = config;
    }
    return stt::to_json(config);
}

Result<void> stt_configure(shell::App& app, const SttConfigureArgs& args)
{
    TRY(path, config_path(app));
    TRY_VOID(sys::replace_file(path, stt::to_json(args.config).dump(), sys::PRIVATE_FILE_MODE));
    auto& manager = app.state<stt::SttManager>();
    std::lock_guard lock(manager.mutex);
    manager.config = args.config;
    return {};
}

Result<void> stt_start(shell::App& app)
{
    auto& manager = app.state<stt::SttManager>();
    std::lock_guard lock(manager.mutex);
    if (manager.recording)
        return {};
    manager.data = std::make_shared<stt::RecordingData>();
    manager.level = std::make_shared<stt::Level>();
    auto channel = std::make_shared<stt::StopChannel>();
    manager.stop_tx.emplace(channel);
    manager.recording = true;
    if (manager.capture_thread && manager.capture_thread->joinable())
        manager.capture_thread->detach();
    manager.capture_thread.reset();
    try {
        manager.capture_thread.emplace(stt::record_audio, manager.data, channel, manager.config.device_name, manager.level);
    } catch (const std::system_error& error) {
        // No thread: the recording stays empty and stopping it reports that.
        logging::write_line(std::string("STT: capture thread failed to start: ") + error.what());
    }
    return {};
}

Result<std::string> stt_stop(shell::App& app)
{
    TRY(recording, stt::take_recording(app.state<stt::SttManager>()));
    return stt::transcribe_recording(std::move(recording));
}

Result<bool> stt_status(shell::App& app)
{
    auto& manager = app.state<stt::SttManager>();
    std::lock_guard lock(manager.mutex);
    return manager.recording;
}

Result<Json> stt_audio_level(shell::App& app)
{
    auto& manager = app.state<stt::SttManager>();
    std::lock_guard lock(manager.mutex);
    return Json(manager.level->load());
}

Result<Json> stt_list_devices()
{
    TRY(names, stt::list_input_devices());
    return Json(names);
}

Result<Json> stt_binary_status()
{
    return binary_status(stt::get_binary_path());
}

Result<Json> stt_prepare_binary()
{
    const auto program = stt::get_binary_path();
    if (!program)
        return fail(std::string(stt::WHISPER_NOT_FOUND));
    return binary_status(program);
}

Result<Json> stt_check_model(const CheckModelArgs& args)
{
    const auto& model_path = args.model_path;
    const bool present = !model_path.empty() && stt::path_exists(model_path);
    Json result = Json::object();
    result["exists"] = present;
    result["ready"] = present;
    return result;
}

Result<std::string> stt_default_model_dir(shell::App& app)
{
    TRY(folder, app.app_data_dir());
    const auto models = folder / stt::MODEL_FOLDER;
    TRY_VOID(sys::create_private_directories(models));
    return stt::path_text(models);
}

Result<Json> stt_check_parakeet(shell::App& app)
{
    TRY(folder, app.app_data_dir());
    const auto parakeet = folder / stt::MODEL_FOLDER / stt::PARAKEET_FOLDER;
    Json status = Json::object();
    status["ready"] = stt::path_exists(parakeet);
    status["model_dir"] = stt::path_text(parakeet);
    return status;
}

Result<Json> stt_download_sources()
{
    const auto settings = stt::download_settings();
    Json whisper = Json::array();
    for (const auto& model : stt::whisper_models(settings)) {
        Json entry = Json::object();
        entry["model"] = model.model;
        entry["bytes"] = model.bytes ? Json(*model.bytes) : Json(nullptr);
        whisper.push_back(std::move(entry));
    }
    Json sources = Json::object();
    sources["parakeet"] = stt::has_parakeet_source(settings);
    sources["whisper"] = std::move(whisper);
    return sources;
}

Result<std::string> stt_download_parakeet(shell::App& app)
{
    TRY(folder, app.app_data_dir());
    TRY(target, stt::download_parakeet(stt::download_settings(), folder / stt::MODEL_FOLDER, download_events(app)));
    return stt::path_text(target);
}

Result<std::string> stt_download_model(shell::App& app, const DownloadModelArgs& args)
{
    TRY(folder, app.app_data_dir());
    TRY(target, stt::download_model(stt::download_settings(), folder / stt::MODEL_FOLDER, args.dest_dir, args.model,
        download_events(app)));
    return stt::path_text(target);
}

} // namespace cmd
