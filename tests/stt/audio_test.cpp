#include "stt/audio.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(SttAudio, ConvertsSixteenBitSamples)
{
    struct Case {
        std::string_view name;
        float got, expected;
    };
    const Case cases[] = {
        { "i16 min", stt::sample_from_i16(-32768), -1.0f },
        { "i16 zero", stt::sample_from_i16(0), 0.0f },
        { "i16 max", stt::sample_from_i16(32767), 32767.0f / 32768.0f },
        { "u16 0", stt::sample_from_u16(0), -1.0f },
        { "u16 32768", stt::sample_from_u16(32768), 0.0f },
        { "u16 65535", stt::sample_from_u16(65535), 32767.0f / 32768.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.got, c.expected);
    }
    EXPECT_NEAR(stt::sample_from_u16(65535), 0.99997f, 0.00001f);
}

TEST(SttAudio, MixesDownAndMeasuresTheLevelBeforeMixing)
{
    struct Case {
        std::string_view name;
        std::vector<float> interleaved;
        unsigned channels;
        std::vector<float> mono;
        float level;
    };
    const Case cases[] = {
        { "stereo opposite", { 0.5f, -0.5f }, 2, { 0.0f }, 0.5f },
        { "mono kept", { 0.25f, -0.25f, 0.0f }, 1, { 0.25f, -0.25f, 0.0f }, std::sqrt(0.125f / 3.0f) },
        { "short last group", { 0.2f, 0.4f, 0.6f }, 2, { 0.3f, 0.3f }, std::sqrt((0.04f + 0.16f + 0.36f) / 3.0f) },
        { "empty", {}, 2, {}, 0.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stt::RecordingData data;
        data.samples = { 9.0f };
        stt::Level level;
        stt::deliver_buffer(data, level, c.interleaved, c.channels);
        ASSERT_EQ(data.samples.size(), c.mono.size() + 1);
        for (std::size_t i = 0; i < c.mono.size(); ++i)
            EXPECT_FLOAT_EQ(data.samples[i + 1], c.mono[i]);
        EXPECT_FLOAT_EQ(level.load(), c.level);
    }
}

TEST(SttAudio, ResamplesLinearlyTo16k)
{
    const std::vector<float> second(48000, 0.5f);
    EXPECT_EQ(stt::resample_to_16k(second, 48000).size(), 16000u);
    const std::vector<float> three = { 0.1f, 0.2f, 0.4f };
    const auto up = stt::resample_to_16k(three, 8000);
    ASSERT_EQ(up.size(), 6u);
    EXPECT_FLOAT_EQ(up[1], 0.15f);
    EXPECT_FLOAT_EQ(up[5], 0.4f);
    EXPECT_EQ(stt::resample_to_16k(three, 16000), three);
    EXPECT_TRUE(stt::resample_to_16k({}, 44100).empty());
    const std::vector<float> ramp = { 0.0f, 0.3f, 0.6f, 0.9f };
    const auto down = stt::resample_to_16k(ramp, 24000); // ratio 1.5: positions 0, 1.5, 3
    ASSERT_EQ(down.size(), 3u);
    EXPECT_FLOAT_EQ(down[1], 0.45f);
    EXPECT_FLOAT_EQ(down[2], 0.9f);
}

TEST(SttAudio, WritesAClampedSixteenBitWavThatReadsBack)
{
    TempDir dir;
    const std::vector<float> samples = { 1.5f, -1.5f, -0.00001f, 0.5f, NAN };
    ASSERT_TRUE(stt::write_wav(dir.path / "a.wav", samples));
    const std::string bytes = dir.read("a.wav");
    ASSERT_EQ(bytes.size(), 44u + samples.size() * 2);
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8)); };
    const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);     // PCM
    EXPECT_EQ(u16(22), 1);     // mono
    EXPECT_EQ(u32(24), 16000u);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(40), samples.size() * 2);
    const std::int16_t expected[] = { 32767, -32767, 0, 16383, 0 };
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(static_cast<std::int16_t>(u16(44 + 2 * i)), expected[i]) << i;

    // A link planted at the name is not followed.
    std::filesystem::create_symlink(dir.path / "target", dir.path / "link.wav");
    EXPECT_FALSE(stt::write_wav(dir.path / "link.wav", samples));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "target"));
    EXPECT_FALSE(stt::write_wav(dir.path / "missing" / "a.wav", samples));
}
