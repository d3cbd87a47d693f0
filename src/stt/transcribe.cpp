// The stop pipeline of voice input.
#include "stt/transcribe.h"

#include "core/text.h"
#include "stt/parakeet.h"
#include "stt/paths.h"
#include "stt/whisper.h"
#include "sys/file.h"

#include <chrono>

namespace stt {

namespace {

std::string wav_name()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    return "brambleyard_stt_" + std::to_string(millis);
}

// The recording file lives in a folder only we can enter, so nobody can plant a link at its
// name or read the audio; both go away on every path.
class PrivateWav {
public:
    ~PrivateWav()
    {
        std::error_code error;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, error);
    }

    Result<void> write(std::span<const float> samples)
    {
        TRY(folder, sys::create_private_temp_dir("brambleyard-stt-"));
        m_folder = folder;
        const std::string stem = wav_name();
        for (int suffix = 0;; ++suffix) {
            const auto candidate = m_folder / (stem + (suffix ? "-" + std::to_string(suffix) : "") + ".wav");
            auto file = sys::create_new_file(candidate);
            if (!file) {
                if (suffix < 100 && path_exists(candidate))
                    continue;
                return fail(file.error());
            }
            m_path = candidate;
            return write_wav_fd(file->get(), samples);
        }
    }

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
};

} // namespace

Result<std::string> run_inference(const SttConfig& config, std::span<const float> samples,
    const std::filesystem::path& wav, const std::filesystem::path& program)
{
    if (config.engine_type != "parakeet")
        return run_whisper(config, wav, program);
    if (config.model_path.empty())
        return fail("Parakeet model not configured — open Settings.");
    if (!path_exists(config.model_path))
        return fail("Parakeet model not found: " + config.model_path + " — open Settings to download it.");
    auto model = parakeet::load(config.model_path);
    if (!model)
        return fail("Failed to load Parakeet model: " + model.error());
    std::optional<std::string> language;
    if (!config.language.empty() && config.language != "auto")
        language = config.language;
    auto result = parakeet::transcribe(**model, samples, language);
    if (!result)
        return fail("Parakeet transcription failed: " + result.error());
    return std::string(text::trim(*result));
}

Result<std::string> transcribe_recording(StoppedRecording recording)
{
    if (recording.capture_thread && recording.capture_thread->joinable())
        recording.capture_thread->join();
    std::vector<float> samples;
    std::uint32_t rate = 0;
    {
        std::lock_guard lock(recording.data->mutex);
        samples = recording.data->samples;
        rate = recording.data->sample_rate;
    }
    if (samples.empty())
        return fail("No audio captured");
    const std::vector<float> resampled = resample_to_16k(samples, rate);
    samples = {};
    PrivateWav wav;
    if (recording.config.engine_type != "parakeet")
        TRY_VOID(wav.write(resampled));
    return run_inference(recording.config, resampled, wav.path(), recording.program);
}

Result<StoppedRecording> take_recording(SttManager& manager)
{
    StoppedRecording recording;
    std::optional<StopSender> sender;
    {
        std::lock_guard lock(manager.mutex);
        if (!manager.recording)
            return fail("Not recording");
        manager.recording = false;
        // A fresh cell, so a capture thread that has not ended yet cannot raise it again.
        manager.level = std::make_shared<Level>();
        sender = std::move(manager.stop_tx);
        manager.stop_tx.reset();
        recording.capture_thread = std::move(manager.capture_thread);
        manager.capture_thread.reset();
        recording.data = manager.data;
        recording.config = manager.config;
    }
    sender.reset();
    if (recording.config.engine_type != "parakeet") {
        auto program = get_binary_path();
        if (!program) {
            // The capture thread ends by itself now that its sender is gone.
            if (recording.capture_thread)
                recording.capture_thread->detach();
            return fail(std::string(WHISPER_NOT_FOUND));
        }
        recording.program = *program;
    }
    return recording;
}

} // namespace stt
