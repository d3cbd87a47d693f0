/*
 * Checks the speech features and the Parakeet engine against answers the tests can work out for
 * themselves. The feature tests feed synthetic audio to `stt::log_mel` and compare the result with
 * a slow, direct computation of the same numbers. The engine tests have a Python script generate a
 * small model that spells a chosen text, then transcribe tones with it, both through
 * `stt::run_inference` and through a model loaded once and reused. Without the ONNX runtime in the
 * build the engine tests skip, while the feature tests still run.
 */
#include "stt/parakeet.h"

#include "stt/features.h"
#include "stt/transcribe.h"
#include "support/temp_dir.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

// The generated model folder: the export's graph names and shapes, weights spelling `text`.
bool make_model(const std::filesystem::path& folder, const std::string& text)
{
    sys::SpawnOptions options;
    options.argv = { "/usr/bin/python3", BRAMBLEYARD_SOURCE_DIR "/tests/stt/make_parakeet_model.py", folder.string(), text };
    options.environment = sys::environment_with({});
    const auto output = sys::run_captured(options, std::chrono::seconds(60));
    // An empty `output` and a non-zero exit are separate failures: the first carries its own
    // error, the second the script's stderr. `ADD_FAILURE` does not end the test, so callers put
    // `ASSERT_TRUE` around the returned bool to stop there.
    if (!output || !output->status.success())
        ADD_FAILURE() << (output ? output->err : output.error());
    return output && output->status.success();
}

std::vector<float> tone(double seconds)
{
    // All audio here is 16 kHz, so 0.05 s gives 800 samples and 1 s gives 16000.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(i) / 16000.0));
    return samples;
}

// A tone sweeping 200 Hz to 6 kHz over a steady noise floor: every mel bin gets power.
std::vector<float> sweep(double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    // The fixed seed gives the same noise on every run, so the worst error measured below is
    // repeatable. The unsigned multiplication wraps, which is well defined.
    std::uint32_t noise = 7;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000.0;
        // The halving makes the sweep end at 6 kHz. The phase is `hz * t`, whose rate of change is
        // 200 + 5800 * t / seconds, so 6000 at the end; without the `/ 2` it would reach 11800 Hz,
        // past the 8 kHz limit of 16 kHz audio.
        const double hz = 200.0 + (6000.0 - 200.0) * t / seconds / 2;
        // `noise >> 8` keeps 24 bits and 16777216 is 2^24, so the noise term lies between -0.01
        // and 0.01.
        samples[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * hz * t)
            + 0.02 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
    }
    return samples;
}

// The features written out plainly, in double: a direct DFT per frame, dense Slaney filters.
std::vector<double> reference_log_mel(const std::vector<float>& samples)
{
    constexpr std::size_t fft = 512, window = 400, hop = 160, bins = fft / 2 + 1, mels = stt::MEL_BINS;
    // The scale is linear below 1000 Hz and logarithmic above, and both halves meet at 15: 1000 *
    // 3 / 200 = 15. `hz` must stay the exact inverse, with its switch at the same point.
    auto mel = [](double hz) { return hz < 1000 ? hz * 3 / 200 : 15 + std::log(hz / 1000) / (std::log(6.4) / 27); };
    auto hz = [](double m) { return m < 15 ? m * 200 / 3 : 1000 * std::exp((std::log(6.4) / 27) * (m - 15)); };
    // Filter `m` rises from edge `m`, peaks at `m + 1` and falls to zero at `m + 2`, hence two
    // more edges than filters. They are evenly spaced in mel, from 0 to 8000 Hz.
    std::vector<double> edges(mels + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = hz(mel(8000) * static_cast<double>(i) / (mels + 1));
    // Each value subtracts the previous raw sample, not the previous result; the first sample has
    // no predecessor and is kept as it is.
    std::vector<double> emphasised(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        emphasised[i] = samples[i] - (i ? 0.97 * samples[i - 1] : 0.0);
    const std::size_t frames = 1 + samples.size() / hop;
    std::vector<double> out(mels * frames);
    std::vector<double> power(bins);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t k = 0; k < bins; ++k) {
            std::complex<double> sum = 0;
            for (std::size_t i = 0; i < window; ++i) {
                // Frames are centred on `f * hop`, so frame 0 covers samples -200 to 199. The
                // arithmetic is signed because an unsigned index would wrap there; positions
                // outside the clip count as zero.
                const auto at = static_cast<std::ptrdiff_t>(f * hop + i) - static_cast<std::ptrdiff_t>(window / 2);
                if (at < 0 || at >= static_cast<std::ptrdiff_t>(samples.size()))
                    continue;
                // Dividing by `window - 1` makes the window symmetric, with zeros at both `i` = 0
                // and `i` = 399.
                const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / (window - 1));
                sum += emphasised[static_cast<std::size_t>(at)] * hann
                    * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * i) / fft);
            }
            // `std::norm` is the squared magnitude, so this is already power.
            power[k] = std::norm(sum);
        }
        for (std::size_t m = 0; m < mels; ++m) {
            double energy = 0;
            for (std::size_t k = 0; k < bins; ++k) {
                const double at = static_cast<double>(k) * 16000 / fft;
                // The lower of the two slopes forms the triangle, and clamping at zero removes it
                // outside its edges. The factor 2 / width below gives wide and narrow filters the
                // same area.
                const double rising = (at - edges[m]) / (edges[m + 1] - edges[m]);
                const double falling = (edges[m + 2] - at) / (edges[m + 2] - edges[m + 1]);
                energy += std::max(0.0, std::min(rising, falling)) * 2 / (edges[m + 2] - edges[m]) * power[k];
            }
            // Values are stored bin by bin, with all frames of a bin together. The small addend
            // keeps the logarithm finite when a bin has no energy.
            out[m * frames + f] = std::log(energy + 5.9604645e-08);
        }
    }
    // Every bin is normalised over its own frames. The variance divides by `frames - 1`, held to
    // at least 1 for a single frame, and the 1e-5 avoids dividing by zero when a bin is constant.
    for (std::size_t m = 0; m < mels; ++m) {
        double mean = 0, variance = 0;
        for (std::size_t f = 0; f < frames; ++f)
            mean += out[m * frames + f] / static_cast<double>(frames);
        for (std::size_t f = 0; f < frames; ++f)
            variance += std::pow(out[m * frames + f] - mean, 2) / static_cast<double>(std::max<std::size_t>(1, frames - 1));
        for (std::size_t f = 0; f < frames; ++f)
            out[m * frames + f] = (out[m * frames + f] - mean) / (std::sqrt(variance) + 1e-5);
    }
    return out;
}

#ifdef BRAMBLEYARD_HAVE_ONNXRUNTIME
// A constant rather than `#ifdef` around the tests keeps their bodies compiled in both builds;
// they skip at run time.
constexpr bool HAVE_RUNTIME = true;
#else
constexpr bool HAVE_RUNTIME = false;
#endif

} // namespace

TEST(SttFeatures, FramesEveryTenMillisecondsNormalisedPerBin)
{
    const auto features = stt::log_mel(tone(1.0));
    // 16000 samples at a hop of 160 give 1 + 100 frames.
    EXPECT_EQ(features.frames, 101u);
    ASSERT_EQ(features.values.size(), stt::MEL_BINS * features.frames);
    for (const std::size_t bin : { std::size_t(0), std::size_t(40), stt::MEL_BINS - 1 }) {
        double mean = 0;
        for (std::size_t f = 0; f < features.frames; ++f)
            mean += features.values[bin * features.frames + f];
        EXPECT_NEAR(mean / features.frames, 0.0, 1e-3) << bin;
    }
    for (const float value : features.values)
        ASSERT_TRUE(std::isfinite(value));
    // Empty input is a special case: the frame formula alone would give 1.
    EXPECT_EQ(stt::log_mel({}).frames, 0u);
}

TEST(SttFeatures, MatchThePlainDoublePrecisionComputation)
{
    // Short clips run on one thread, long ones are shared out; frame counts that are not a whole
    // number of blocks leave a partial last block.
    for (const double seconds : { 0.05, 1.0, 3.3 }) {
        const auto samples = sweep(seconds);
        const auto features = stt::log_mel(samples);
        const auto expected = reference_log_mel(samples);
        // The loop below indexes both arrays by the size of `expected`, so a mismatch has to end
        // the test here. The three clips have 6, 101 and 331 frames.
        ASSERT_EQ(features.values.size(), expected.size()) << seconds;
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(features.values[i] - expected[i]));
        // Float FFT rounding, largest in the low bins that pre-emphasis leaves nearly empty.
        EXPECT_LT(worst, 3e-3) << seconds << " s";
    }
}

TEST(SttParakeet, SpellsTheModelsTextAndReportsLoadFailures)
{
    if (!HAVE_RUNTIME)
        GTEST_SKIP() << "this build has no onnxruntime (scripts/install-deps fetches it)";
    TempDir dir;
    const auto folder = dir.path / "parakeet-tdt-0.6b-v3-int8";
    ASSERT_TRUE(make_model(folder, "hello world"));
    stt::SttConfig config;
    config.engine_type = "parakeet";
    config.model_path = folder.string();
    config.language = "cs";
    // `run_inference` returns the text without the leading space that `parakeet::transcribe` gives
    // in the next test.
    EXPECT_EQ(stt::run_inference(config, tone(1.0), {}, {}).value_or("failed"), "hello world");
    // Too short for the whole text: the decoder stops at the last frame.
    const auto partial = stt::run_inference(config, tone(0.05), {}, {});
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_FALSE(partial->empty());
    EXPECT_NE(*partial, "hello world");
    EXPECT_TRUE(std::string_view("hello world").starts_with(*partial)) << *partial;

    std::filesystem::create_directory(dir.path / "empty");
    config.model_path = (dir.path / "empty").string();
    const auto empty = stt::run_inference(config, tone(0.5), {}, {});
    ASSERT_FALSE(empty);
    // `rfind(prefix, 0)` can only match at position 0, so this checks how the message starts and
    // leaves the detail after it open.
    EXPECT_EQ(empty.error().rfind("Failed to load Parakeet model: ", 0), 0u) << empty.error();

    dir.write("broken/vocab.txt", "a 0\n<blk> 1\n");
    dir.write("broken/encoder-model.int8.onnx", "not a model");
    config.model_path = (dir.path / "broken").string();
    const auto broken = stt::run_inference(config, tone(0.5), {}, {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("Failed to load Parakeet model: ", 0), 0u) << broken.error();
}

TEST(SttParakeet, ALoadedModelStartsEachTranscriptionAfresh)
{
    if (!HAVE_RUNTIME)
        GTEST_SKIP() << "this build has no onnxruntime (scripts/install-deps fetches it)";
    TempDir dir;
    ASSERT_TRUE(make_model(dir.path / "model", "hello world"));
    auto model = stt::parakeet::load(dir.path / "model");
    ASSERT_TRUE(model) << model.error();
    // The decoder's buffers are kept between calls: its state must not carry over (the model's
    // state counts the tokens it gave). Long audio shares the features out over threads.
    for (const double seconds : { 1.0, 0.05, 4.0, 1.0 }) {
        // The order matters: the short clip stops part-way through the text, and the full-length
        // clip after it must still begin at the first word.
        const auto text = stt::parakeet::transcribe(**model, tone(seconds), std::nullopt);
        ASSERT_TRUE(text) << text.error();
        if (seconds == 0.05)
            EXPECT_TRUE(std::string_view(" hello world").starts_with(*text)) << *text;
        else
            EXPECT_EQ(*text, " hello world") << seconds;
    }

    // A vocabulary that does not fit the decoder's output is refused on load, not mid-way.
    std::filesystem::copy(dir.path / "model", dir.path / "longer");
    // Only the vocabulary grows by one entry; the copied graphs keep their output size, so the two
    // disagree.
    dir.write("longer/vocab.txt", dir.read("model/vocab.txt") + "extra 99\n");
    const auto longer = stt::parakeet::load(dir.path / "longer");
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), "the decoder's output does not match the vocabulary");
}
