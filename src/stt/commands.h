// Command handlers of voice input.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> stt_start(dispatch::Call& call);
Result<Json> stt_stop(dispatch::Call& call);
Result<Json> stt_status(dispatch::Call& call);
Result<Json> stt_audio_level(dispatch::Call& call);
Result<Json> stt_get_config(dispatch::Call& call);
Result<Json> stt_configure(dispatch::Call& call);
Result<Json> stt_list_devices(dispatch::Call& call);
Result<Json> stt_binary_status(dispatch::Call& call);
Result<Json> stt_prepare_binary(dispatch::Call& call);
Result<Json> stt_check_model(dispatch::Call& call);
Result<Json> stt_default_model_dir(dispatch::Call& call);
Result<Json> stt_check_parakeet(dispatch::Call& call);
// What the build can download: {"parakeet": bool, "whisper": [{"model", "bytes" or null}]}.
Result<Json> stt_download_sources(dispatch::Call& call);
Result<Json> stt_download_parakeet(dispatch::Call& call);
Result<Json> stt_download_model(dispatch::Call& call);

} // namespace cmd
