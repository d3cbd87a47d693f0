// Log-mel features: pre-emphasis, a centred 512-point STFT (25 ms Hann window, 10 ms hop),
// power through 128 Slaney mel filters up to 8 kHz, the log, and per-bin normalisation.
#include "stt/features.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace stt {

namespace {

constexpr std::size_t FFT = 512;
constexpr std::size_t WINDOW = 400;
constexpr std::size_t HOP = 160;
constexpr double RATE = 16000.0;
constexpr float PREEMPHASIS = 0.97f;
constexpr float LOG_GUARD = 5.9604645e-08f; // 2^-24

double hz_to_mel(double hz)
{
    constexpr double step = 200.0 / 3.0;
    if (hz < 1000.0)
        return hz / step;
    return 1000.0 / step + std::log(hz / 1000.0) / (std::log(6.4) / 27.0);
}

double mel_to_hz(double mel)
{
    constexpr double step = 200.0 / 3.0;
    if (mel < 1000.0 / step)
        return mel * step;
    return 1000.0 * std::exp((std::log(6.4) / 27.0) * (mel - 1000.0 / step));
}

struct Tables {
    std::vector<float> window;
    // [MEL_BINS][FFT / 2 + 1]
    std::vector<float> filters;
    // Each filter's non-zero bins, [first, end): most of its row is zero.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<std::complex<double>> twiddles;

    Tables()
        : window(WINDOW)
        , filters(MEL_BINS * (FFT / 2 + 1))
        , spans(MEL_BINS, { 0, 0 })
        , twiddles(FFT / 2)
    {
        for (std::size_t i = 0; i < WINDOW; ++i)
            window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (WINDOW - 1)));
        const double low = hz_to_mel(0.0), high = hz_to_mel(RATE / 2);
        std::array<double, MEL_BINS + 2> edges {};
        for (std::size_t i = 0; i < edges.size(); ++i)
            edges[i] = mel_to_hz(low + (high - low) * i / (MEL_BINS + 1));
        for (std::size_t m = 0; m < MEL_BINS; ++m) {
            const double norm = 2.0 / (edges[m + 2] - edges[m]);
            for (std::size_t k = 0; k <= FFT / 2; ++k) {
                const double hz = k * RATE / FFT;
                const double rising = (hz - edges[m]) / (edges[m + 1] - edges[m]);
                const double falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
                filters[m * (FFT / 2 + 1) + k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
                if (filters[m * (FFT / 2 + 1) + k] != 0.0f) {
                    if (spans[m].second == 0)
                        spans[m].first = k;
                    spans[m].second = k + 1;
                }
            }
        }
        for (std::size_t i = 0; i < FFT / 2; ++i)
            twiddles[i] = std::polar(1.0, -2.0 * std::numbers::pi * i / FFT);
    }
};

const Tables& tables()
{
    static const Tables value;
    return value;
}

// In-place radix-2 FFT of FFT points.
void fft(std::vector<std::complex<double>>& data, const std::vector<std::complex<double>>& twiddles)
{
    for (std::size_t i = 1, j = 0; i < FFT; ++i) {
        std::size_t bit = FFT >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (std::size_t length = 2; length <= FFT; length <<= 1) {
        const std::size_t stride = FFT / length;
        for (std::size_t start = 0; start < FFT; start += length)
            for (std::size_t k = 0; k < length / 2; ++k) {
                // By hand: std::complex's operator* checks for NaN and infinity on every call.
                const auto& high = data[start + k + length / 2];
                const auto& twiddle = twiddles[k * stride];
                const std::complex<double> odd(high.real() * twiddle.real() - high.imag() * twiddle.imag(),
                    high.real() * twiddle.imag() + high.imag() * twiddle.real());
                data[start + k + length / 2] = data[start + k] - odd;
                data[start + k] += odd;
            }
    }
}

} // namespace

LogMel log_mel(std::span<const float> samples)
{
    LogMel out;
    if (samples.empty())
        return out;
    const Tables& t = tables();
    std::vector<float> emphasised(samples.size());
    emphasised[0] = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i)
        emphasised[i] = samples[i] - PREEMPHASIS * samples[i - 1];
    out.frames = 1 + samples.size() / HOP;
    out.values.assign(MEL_BINS * out.frames, 0.0f);
    std::vector<std::complex<double>> buffer(FFT);
    std::vector<float> power(FFT / 2 + 1);
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>((FFT - WINDOW) / 2) - static_cast<std::ptrdiff_t>(FFT / 2);
    for (std::size_t f = 0; f < out.frames; ++f) {
        std::fill(buffer.begin(), buffer.end(), 0.0);
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(f * HOP) + offset;
        for (std::size_t i = 0; i < WINDOW; ++i) {
            const std::ptrdiff_t at = start + static_cast<std::ptrdiff_t>(i);
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(emphasised.size()))
                buffer[(FFT - WINDOW) / 2 + i] = emphasised[static_cast<std::size_t>(at)] * t.window[i];
        }
        fft(buffer, t.twiddles);
        for (std::size_t k = 0; k <= FFT / 2; ++k)
            power[k] = static_cast<float>(std::norm(buffer[k]));
        for (std::size_t m = 0; m < MEL_BINS; ++m) {
            const float* filter = &t.filters[m * (FFT / 2 + 1)];
            float sum = 0.0f;
            for (std::size_t k = t.spans[m].first; k < t.spans[m].second; ++k)
                sum += filter[k] * power[k];
            out.values[m * out.frames + f] = std::log(sum + LOG_GUARD);
        }
    }
    for (std::size_t m = 0; m < MEL_BINS; ++m) {
        float* row = &out.values[m * out.frames];
        double mean = 0.0;
        for (std::size_t f = 0; f < out.frames; ++f)
            mean += row[f];
        mean /= static_cast<double>(out.frames);
        double variance = 0.0;
        for (std::size_t f = 0; f < out.frames; ++f)
            variance += (row[f] - mean) * (row[f] - mean);
        const double deviation = std::sqrt(variance / static_cast<double>(std::max<std::size_t>(1, out.frames - 1))) + 1e-5;
        for (std::size_t f = 0; f < out.frames; ++f)
            row[f] = static_cast<float>((row[f] - mean) / deviation);
    }
    return out;
}

} // namespace stt
