// The audio formats of voice input: sample conversions, the capture callback's level and
// downmix, resampling to 16 kHz and the 16-bit WAV file the Whisper engine reads.
#pragma once

#include "core/result.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace stt {

// One recording, shared by the capture callback and the stop pipeline.
struct RecordingData {
    std::mutex mutex; // guards samples and sample_rate
    std::vector<float> samples;
    std::uint32_t sample_rate = 16000;
};

// The last input level: the bit pattern of an f32, stored without any lock.
class Level {
public:
    void store(float value) { m_bits.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed); }
    float load() const { return std::bit_cast<float>(m_bits.load(std::memory_order_relaxed)); }

private:
    std::atomic<std::uint32_t> m_bits { 0 };
};

inline constexpr std::uint32_t TARGET_RATE = 16000;

float sample_from_i16(std::int16_t value);
float sample_from_u16(std::uint16_t value);
// Clamped to -1..1, times 32767, truncated toward zero.
std::int16_t sample_to_i16(float value);

// Root mean square of every sample of every channel.
float rms_level(std::span<const float> interleaved);

// Appends the buffer mixed down to mono: each group of `channels` samples (the last one may be
// shorter) becomes its sum divided by `channels`.
void append_mono(std::vector<float>& out, std::span<const float> interleaved, unsigned channels);

// The capture callback's work for one buffer: the level first, then the append under the lock.
void deliver_buffer(RecordingData& data, Level& level, std::span<const float> interleaved, unsigned channels);

// Linear interpolation to 16000 Hz, no filtering.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

// A RIFF/WAVE file, PCM mono 16 kHz 16-bit, as bytes.
std::string wav_bytes(std::span<const float> samples);
// Writes the file at `path` (created or truncated, never through a link).
Result<void> write_wav(const std::filesystem::path& path, std::span<const float> samples);
Result<void> write_wav_fd(int fd, std::span<const float> samples);

} // namespace stt
