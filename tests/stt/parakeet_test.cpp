#include "stt/parakeet.h"

#include "stt/features.h"
#include "stt/transcribe.h"
#include "support/temp_dir.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The generated model folder: the export's graph names and shapes, weights spelling `text`.
bool make_model(const std::filesystem::path& folder, const std::string& text)
{
    sys::SpawnOptions options;
    options.argv = { "/usr/bin/python3", BRAMBLEYARD_SOURCE_DIR "/tests/stt/make_parakeet_model.py", folder.string(), text };
    options.environment = sys::environment_with({});
    const auto output = sys::run_captured(options, std::chrono::seconds(60));
    if (!output || !output->status.success())
        ADD_FAILURE() << (output ? output->err : output.error());
    return output && output->status.success();
}

std::vector<float> tone(double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(i) / 16000.0));
    return samples;
}

#ifdef BRAMBLEYARD_HAVE_ONNXRUNTIME
constexpr bool HAVE_RUNTIME = true;
#else
constexpr bool HAVE_RUNTIME = false;
#endif

} // namespace

TEST(SttFeatures, FramesEveryTenMillisecondsNormalisedPerBin)
{
    const auto features = stt::log_mel(tone(1.0));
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
    EXPECT_EQ(stt::log_mel({}).frames, 0u);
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
    EXPECT_EQ(empty.error().rfind("Failed to load Parakeet model: ", 0), 0u) << empty.error();

    dir.write("broken/vocab.txt", "a 0\n<blk> 1\n");
    dir.write("broken/encoder-model.int8.onnx", "not a model");
    config.model_path = (dir.path / "broken").string();
    const auto broken = stt::run_inference(config, tone(0.5), {}, {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("Failed to load Parakeet model: ", 0), 0u) << broken.error();
}
