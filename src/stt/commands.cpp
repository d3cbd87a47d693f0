// Command handlers of voice input.
#include "stt/commands.h"

#include "dispatch/dispatch.h"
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

Result<Json> stt_get_config(dispatch::Call& call)
{
    auto& manager = call.app.state<stt::SttManager>();
    TRY(path, config_path(call.app));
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

Result<Json> stt_configure(dispatch::Call& call)
{
    TRY(raw, call.value("config"));
    auto config = stt::config_from_json(raw);
    if (!config)
        return fail(call.invalid("config", config.error()));
    TRY(path, config_path(call.app));
    TRY_VOID(sys::replace_file(path, stt::to_json(*config).dump(), sys::PRIVATE_FILE_MODE));
    auto& manager = call.app.state<stt::SttManager>();
    std::lock_guard lock(manager.mutex);
    manager.config = std::move(*config);
    return Json(nullptr);
}

Result<Json> stt_start(dispatch::Call& call)
{
    auto& manager = call.app.state<stt::SttManager>();
    std::lock_guard lock(manager.mutex);
    if (manager.recording)
        return Json(nullptr);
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
        const std::string line = std::string("STT: capture thread failed to start: ") + error.what() + "\n";
        std::fputs(line.c_str(), stderr);
    }
    return Json(nullptr);
}

Result<Json> stt_stop(dispatch::Call& call)
{
    TRY(recording, stt::take_recording(call.app.state<stt::SttManager>()));
    TRY(transcript, stt::transcribe_recording(std::move(recording)));
    return Json(transcript);
}

Result<Json> stt_status(dispatch::Call& call)
{
    auto& manager = call.app.state<stt::SttManager>();
    std::lock_guard lock(manager.mutex);
    return Json(manager.recording);
}

Result<Json> stt_audio_level(dispatch::Call& call)
{
    auto& manager = call.app.state<stt::SttManager>();
    std::lock_guard lock(manager.mutex);
    return Json(manager.level->load());
}

Result<Json> stt_list_devices(dispatch::Call&)
{
    TRY(names, stt::list_input_devices());
    return Json(names);
}

Result<Json> stt_binary_status(dispatch::Call&)
{
    return binary_status(stt::get_binary_path());
}

Result<Json> stt_prepare_binary(dispatch::Call&)
{
    const auto program = stt::get_binary_path();
    if (!program)
        return fail(std::string(stt::WHISPER_NOT_FOUND));
    return binary_status(program);
}

Result<Json> stt_check_model(dispatch::Call& call)
{
    TRY(model_path, call.text("modelPath"));
    const bool present = !model_path.empty() && stt::path_exists(model_path);
    Json result = Json::object();
    result["exists"] = present;
    result["ready"] = present;
    return result;
}

Result<Json> stt_default_model_dir(dispatch::Call& call)
{
    TRY(folder, call.app.app_data_dir());
    const auto models = folder / stt::MODEL_FOLDER;
    TRY_VOID(sys::create_private_directories(models));
    return Json(stt::path_text(models));
}

Result<Json> stt_check_parakeet(dispatch::Call& call)
{
    TRY(folder, call.app.app_data_dir());
    const auto parakeet = folder / stt::MODEL_FOLDER / stt::PARAKEET_FOLDER;
    Json status = Json::object();
    status["ready"] = stt::path_exists(parakeet);
    status["model_dir"] = stt::path_text(parakeet);
    return status;
}

Result<Json> stt_download_sources(dispatch::Call&)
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

Result<Json> stt_download_parakeet(dispatch::Call& call)
{
    TRY(folder, call.app.app_data_dir());
    TRY(target, stt::download_parakeet(stt::download_settings(), folder / stt::MODEL_FOLDER, download_events(call.app)));
    return Json(stt::path_text(target));
}

Result<Json> stt_download_model(dispatch::Call& call)
{
    TRY(dest_dir, call.text("destDir"));
    TRY(model, call.text("model"));
    TRY(folder, call.app.app_data_dir());
    TRY(target, stt::download_model(stt::download_settings(), folder / stt::MODEL_FOLDER, dest_dir, model,
        download_events(call.app)));
    return Json(stt::path_text(target));
}

} // namespace cmd
