// Sample arithmetic of voice input.
#include "stt/audio.h"

#include "sys/descriptor.h"
#include "sys/pty.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace stt {

namespace {

void put_u32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void put_u16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

} // namespace

float sample_from_i16(std::int16_t value)
{
    return static_cast<float>(value) / 32768.0f;
}

float sample_from_u16(std::uint16_t value)
{
    return (static_cast<float>(value) - 32768.0f) / 32768.0f;
}

std::int16_t sample_to_i16(float value)
{
    // NaN compares false both ways and would survive std::clamp; it becomes silence.
    if (!(value == value))
        return 0;
    return static_cast<std::int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
}

float rms_level(std::span<const float> interleaved)
{
    if (interleaved.empty())
        return 0.0f;
    double sum = 0.0;
    for (const float sample : interleaved)
        sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(interleaved.size())));
}

void append_mono(std::vector<float>& out, std::span<const float> interleaved, unsigned channels)
{
    if (channels <= 1) {
        out.insert(out.end(), interleaved.begin(), interleaved.end());
        return;
    }
    out.reserve(out.size() + (interleaved.size() + channels - 1) / channels);
    for (std::size_t start = 0; start < interleaved.size(); start += channels) {
        const std::size_t end = std::min(interleaved.size(), start + channels);
        float sum = 0.0f;
        for (std::size_t i = start; i < end; ++i)
            sum += interleaved[i];
        out.push_back(sum / static_cast<float>(channels));
    }
}

void deliver_buffer(RecordingData& data, Level& level, std::span<const float> interleaved, unsigned channels)
{
    level.store(rms_level(interleaved));
    std::lock_guard lock(data.mutex);
    append_mono(data.samples, interleaved, channels);
}

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate)
{
    if (rate == TARGET_RATE)
        return { samples.begin(), samples.end() };
    const double ratio = static_cast<double>(rate) / TARGET_RATE;
    const std::size_t length = static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) / ratio));
    std::vector<float> out(length);
    const std::size_t size = samples.size();
    for (std::size_t i = 0; i < length; ++i) {
        const double position = static_cast<double>(i) * ratio;
        const std::size_t k = static_cast<std::size_t>(position);
        const float a = k < size ? samples[k] : 0.0f;
        const float b = k + 1 < size ? samples[k + 1] : a;
        out[i] = static_cast<float>(a + (b - a) * (position - static_cast<double>(k)));
    }
    return out;
}

std::string wav_bytes(std::span<const float> samples)
{
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1); // PCM
    put_u16(out, 1); // mono
    put_u32(out, TARGET_RATE);
    put_u32(out, TARGET_RATE * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    const std::size_t offset = out.size();
    out.resize(offset + samples.size() * 2);
    char* cursor = out.data() + offset;
    for (const float sample : samples) {
        const auto value = static_cast<std::uint16_t>(sample_to_i16(sample));
        cursor[0] = static_cast<char>(value & 0xff);
        cursor[1] = static_cast<char>(value >> 8);
        cursor += 2;
    }
    return out;
}

Result<void> write_wav_fd(int fd, std::span<const float> samples)
{
    return sys::write_all(fd, wav_bytes(samples));
}

Result<void> write_wav(const std::filesystem::path& path, std::span<const float> samples)
{
    TRY(file, sys::open_truncated(path, 0600));
    auto written = write_wav_fd(file.get(), samples);
    auto closed = sys::close_checked(std::move(file));
    return written ? closed : written;
}

} // namespace stt
