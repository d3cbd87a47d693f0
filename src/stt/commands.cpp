// Command handlers of voice input. Only the model-path check is in this build; the rest check
// their arguments and say they are not available.
#include "stt/commands.h"

#include "dispatch/dispatch.h"

#include <filesystem>

namespace cmd {

Result<Json> stt_start(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> stt_stop(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> stt_status(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> stt_audio_level(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> stt_get_config(dispatch::Call& call) { return dispatch::not_available(call); }

Result<Json> stt_configure(dispatch::Call& call)
{
    TRY(config, call.record("config"));
    return dispatch::not_available(call);
}

Result<Json> stt_list_devices(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> stt_binary_status(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> stt_prepare_binary(dispatch::Call& call) { return dispatch::not_available(call); }

Result<Json> stt_check_model(dispatch::Call& call)
{
    TRY(model_path, call.text("modelPath"));
    std::error_code error;
    // status() follows links; a file or a folder both count as present.
    const bool present = !model_path.empty() && std::filesystem::status(model_path, error).type() != std::filesystem::file_type::not_found
        && !error;
    Json result = Json::object();
    result["exists"] = present;
    result["ready"] = present;
    return result;
}

Result<Json> stt_default_model_dir(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> stt_check_parakeet(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> stt_download_parakeet(dispatch::Call& call) { return dispatch::not_available(call); }

Result<Json> stt_download_model(dispatch::Call& call)
{
    TRY(dest_dir, call.text("destDir"));
    TRY(model, call.text("model"));
    return dispatch::not_available(call);
}

} // namespace cmd
