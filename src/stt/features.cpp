// Log-mel features: pre-emphasis, a centred 512-point STFT (25 ms Hann window, 10 ms hop),
// power through 128 Slaney mel filters up to 8 kHz, the log, and per-bin normalisation.
// All in float: a real-input FFT (FFTW) planned once for blocks of frames, the filters' non-zero
// runs applied across a block's frames so the loops vectorise, the log through glibc's vector
// logf, and long recordings shared out over a few kept threads. Nothing is allocated per frame.
#include "stt/features.h"

#include "core/workers.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

// glibc's vector logf (libmvec), which <cmath> declares only under -ffast-math: with it the
// log loops vectorise.
#if defined(__GNUC__) && !defined(__clang__)
extern "C" __attribute__((simd("notinbranch"))) float logf(float) noexcept;
#endif
// The hot loops in an AVX2 build as well, chosen at start-up where the processor has it.
#define WITH_AVX2 __attribute__((target_clones("arch=x86-64-v3", "default")))

namespace stt {

namespace {

constexpr std::size_t FFT = 512;
constexpr std::size_t BINS = FFT / 2 + 1;
constexpr std::size_t WINDOW = 400;
constexpr std::size_t HOP = 160;
constexpr double RATE = 16000.0;
constexpr float PREEMPHASIS = 0.97f;
constexpr float LOG_GUARD = 5.9604645e-08f; // 2^-24
// Frames per block: the mel loop's inner loop runs over these.
constexpr std::size_t BLOCK = 8;
// From this many frames (2.5 s) on, blocks of frames and then groups of bins are shared out
// with up to HELPERS other threads.
constexpr std::size_t PARALLEL_FRAMES = 256;
constexpr std::size_t HELPERS = 3;
constexpr std::size_t BIN_GROUP = 8;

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

// A filter's non-zero run of FFT bins: most of each row of the filter bank is zero.
struct Filter {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t offset = 0; // into Tables::weights
};

// An FFT's input and output, [BLOCK][FFT] and [BLOCK][BINS]. Our own allocation: of FFTW,
// only the execute calls may be used from several threads at once.
struct Buffers {
    alignas(64) float frames[FFT * BLOCK];
    alignas(64) fftwf_complex spectra[BINS * BLOCK];
};

struct Tables {
    std::array<float, WINDOW> window {};
    std::array<Filter, MEL_BINS> filters {};
    std::vector<float> weights;
    fftwf_plan plan = nullptr;

    Tables()
    {
        for (std::size_t i = 0; i < WINDOW; ++i)
            window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (WINDOW - 1)));
        const double low = hz_to_mel(0.0), high = hz_to_mel(RATE / 2);
        std::array<double, MEL_BINS + 2> edges {};
        for (std::size_t i = 0; i < edges.size(); ++i)
            edges[i] = mel_to_hz(low + (high - low) * i / (MEL_BINS + 1));
        for (std::size_t m = 0; m < MEL_BINS; ++m) {
            const double norm = 2.0 / (edges[m + 2] - edges[m]);
            filters[m].offset = weights.size();
            for (std::size_t k = 0; k < BINS; ++k) {
                const double hz = k * RATE / FFT;
                const double rising = (hz - edges[m]) / (edges[m + 1] - edges[m]);
                const double falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
                const auto weight = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
                if (weight == 0.0f)
                    continue;
                if (filters[m].count == 0)
                    filters[m].first = k;
                // A triangle has one run: zeros inside it stay as weights.
                weights.resize(filters[m].offset + (k - filters[m].first), 0.0f);
                weights.push_back(weight);
                filters[m].count = k - filters[m].first + 1;
            }
        }
        // BLOCK transforms at once, planned on buffers aligned as every workspace's are.
        // FFTW_ESTIMATE: the same plan every run, and no timing at start.
        const auto buffers = std::make_unique<Buffers>();
        const int size = static_cast<int>(FFT);
        plan = fftwf_plan_many_dft_r2c(1, &size, static_cast<int>(BLOCK), buffers->frames, nullptr, 1, static_cast<int>(FFT),
            buffers->spectra, nullptr, 1, static_cast<int>(BINS), FFTW_ESTIMATE);
    }
    ~Tables() { fftwf_destroy_plan(plan); }
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
};

const Tables& tables()
{
    static const Tables value;
    return value;
}

// One thread's buffers, made on its first block and kept for its life.
struct Workspace {
    Buffers fft {};
    // [BINS][BLOCK]: each bin's power in the block's frames, side by side.
    std::array<float, BINS * BLOCK> power {};
};

// The pre-emphasised, windowed samples of `frame` into the first WINDOW values of `out` (the
// rest stays zero: where the window sits in the FFT changes the phase only, not the power).
void load_frame(const Tables& t, std::span<const float> samples, std::size_t frame, float* out)
{
    // Centred: the window's middle sits on frame * HOP.
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(frame * HOP) - static_cast<std::ptrdiff_t>(WINDOW / 2);
    const auto size = static_cast<std::ptrdiff_t>(samples.size());
    if (start >= 1 && start + static_cast<std::ptrdiff_t>(WINDOW) <= size) {
        const float* s = samples.data() + start;
        // The sample before each one; `s[i - 1]` would add SIZE_MAX to the pointer at i = 0.
        const float* before = s - 1;
        for (std::size_t i = 0; i < WINDOW; ++i)
            out[i] = (s[i] - PREEMPHASIS * before[i]) * t.window[i];
        return;
    }
    for (std::size_t i = 0; i < WINDOW; ++i) {
        const std::ptrdiff_t at = start + static_cast<std::ptrdiff_t>(i);
        float value = 0.0f;
        if (at == 0)
            value = samples[0];
        else if (at > 0 && at < size)
            value = samples[static_cast<std::size_t>(at)] - PREEMPHASIS * samples[static_cast<std::size_t>(at - 1)];
        out[i] = value * t.window[i];
    }
}

// Mel energies of frames [first, first + count), count <= BLOCK, into their columns.
WITH_AVX2 void mel_block(const Tables& t, std::span<const float> samples, std::size_t first, std::size_t count, Workspace& w, LogMel& out)
{
    float* power = w.power.data();
    for (std::size_t j = 0; j < count; ++j)
        load_frame(t, samples, first + j, w.fft.frames + j * FFT);
    for (std::size_t j = count; j < BLOCK; ++j)
        std::fill_n(w.fft.frames + j * FFT, WINDOW, 0.0f);
    fftwf_execute_dft_r2c(t.plan, w.fft.frames, w.fft.spectra);
    for (std::size_t j = 0; j < BLOCK; ++j)
        for (std::size_t k = 0; k < BINS; ++k) {
            const fftwf_complex& bin = w.fft.spectra[j * BINS + k];
            power[k * BLOCK + j] = bin[0] * bin[0] + bin[1] * bin[1];
        }
    for (std::size_t m = 0; m < MEL_BINS; ++m) {
        const Filter& filter = t.filters[m];
        const float* weight = &t.weights[filter.offset];
        const float* bins = power + filter.first * BLOCK;
        std::array<float, BLOCK> sum {};
        for (std::size_t k = 0; k < filter.count; ++k)
            for (std::size_t j = 0; j < BLOCK; ++j)
                sum[j] += weight[k] * bins[k * BLOCK + j];
        std::copy_n(sum.begin(), count, &out.values[m * out.frames + first]);
    }
}

// The log of bins [first, end), then mean 0 and deviation 1 over time.
WITH_AVX2 void log_and_normalise(LogMel& out, std::size_t first, std::size_t end)
{
    // Sums over this many lanes side by side: a plain running sum would not vectorise.
    constexpr std::size_t LANES = 8;
    const std::size_t frames = out.frames, whole = frames / LANES * LANES;
    auto lane_sum = [&](const float* row, auto term) {
        std::array<double, LANES> lanes {};
        for (std::size_t f = 0; f < whole; f += LANES)
            for (std::size_t j = 0; j < LANES; ++j)
                lanes[j] += term(row[f + j]);
        double total = 0.0;
        for (std::size_t f = whole; f < frames; ++f)
            total += term(row[f]);
        for (const double lane : lanes)
            total += lane;
        return total;
    };
    for (std::size_t m = first; m < end; ++m) {
        float* row = &out.values[m * frames];
        for (std::size_t f = 0; f < frames; ++f)
            row[f] = logf(row[f] + LOG_GUARD);
        const double mean = lane_sum(row, [](float value) { return static_cast<double>(value); }) / static_cast<double>(frames);
        const double variance = lane_sum(row, [mean](float value) { return (value - mean) * (value - mean); });
        const double deviation = std::sqrt(variance / static_cast<double>(std::max<std::size_t>(1, frames - 1))) + 1e-5;
        const auto scale = static_cast<float>(1.0 / deviation);
        const auto shift = static_cast<float>(mean);
        for (std::size_t f = 0; f < frames; ++f)
            row[f] = (row[f] - shift) * scale;
    }
}

// Threads kept for the features, started with the first long recording.
Workers& helpers()
{
    static Workers value(std::min<std::size_t>(HELPERS, std::max(1u, std::thread::hardware_concurrency()) - 1));
    return value;
}

} // namespace

LogMel log_mel(std::span<const float> samples)
{
    LogMel out;
    if (samples.empty())
        return out;
    const Tables& t = tables();
    out.frames = 1 + samples.size() / HOP;
    out.values.resize(MEL_BINS * out.frames);
    const std::size_t blocks = (out.frames + BLOCK - 1) / BLOCK;
    auto frames = [&](std::size_t block) {
        thread_local const auto workspace = std::make_unique<Workspace>();
        mel_block(t, samples, block * BLOCK, std::min(BLOCK, out.frames - block * BLOCK), *workspace, out);
    };
    auto bins = [&](std::size_t group) { log_and_normalise(out, group * BIN_GROUP, (group + 1) * BIN_GROUP); };
    if (out.frames < PARALLEL_FRAMES) {
        for (std::size_t block = 0; block < blocks; ++block)
            frames(block);
        log_and_normalise(out, 0, MEL_BINS);
    } else {
        helpers().share(blocks, frames);
        helpers().share(MEL_BINS / BIN_GROUP, bins);
    }
    return out;
}

} // namespace stt
