// The stop pipeline: end the capture, resample, hand the audio to the chosen engine.
#pragma once

#include "core/result.h"
#include "stt/config.h"
#include "stt/manager.h"
#include "stt/paths.h"

#include <filesystem>
#include <span>
#include <string>

namespace stt {

Result<std::string> run_inference(const SttConfig& config, std::span<const float> samples,
    const std::filesystem::path& wav, const std::filesystem::path& program);

// The second, blocking part of stt_stop: wait for the capture thread, take the samples,
// transcribe, remove the temporary file.
struct StoppedRecording {
    std::optional<std::jthread> capture_thread;
    std::shared_ptr<RecordingData> data;
    SttConfig config;
    std::filesystem::path program;
};
Result<std::string> transcribe_recording(StoppedRecording recording);

// The first part of stt_stop: clears the state at once and hands over what the second part
// needs; fails when nothing records or whisper-cli is missing.
Result<StoppedRecording> take_recording(SttManager& manager);

} // namespace stt
