// Microphone capture through PortAudio on its ALSA host.
#pragma once

#include "core/result.h"
#include "stt/audio.h"
#include "stt/manager.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stt {

// Names of the host's input devices, in the host's order.
Result<std::vector<std::string>> list_input_devices();

// Body of the capture thread: records into `data` until `stop` closes. Failures go to stderr
// only; the recording then has no samples.
void record_audio(std::shared_ptr<RecordingData> data, std::shared_ptr<StopChannel> stop,
    std::optional<std::string> device_name, std::shared_ptr<Level> level);

} // namespace stt
