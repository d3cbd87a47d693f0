#include "stt/capture.h"

#include "shell/headless.h"
#include "support/invoke.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Capture from ALSA's file PCM: no sound hardware. The test HOME's .asoundrc defines "fakemic"
// (a FIFO the test feeds at the real rate) and "filemic" (a plain file, read as fast as the
// host asks). ALSA reads the configuration when PortAudio starts, once per process, so every
// test here shares one HOME, set before the first capture and left in place.
namespace {

constexpr unsigned RATE = 48000;
constexpr unsigned BYTES_PER_SECOND = RATE * 2 * 2;

std::string asoundrc(const std::filesystem::path& home)
{
    const auto pcm = [&](const std::string& name, const std::string& infile) {
        return "pcm." + name + " {\n  type plug\n  slave.pcm {\n    type file\n    slave.pcm \"null\"\n    file \"/dev/null\"\n"
            "    infile \"" + (home / infile).string() + "\"\n    format \"raw\"\n  }\n  slave.format S16_LE\n  slave.rate 48000\n"
            "  slave.channels 2\n  hint { show on description \"" + name + "\" }\n}\n";
    };
    return pcm("fakemic", "mic.fifo") + pcm("filemic", "mic.raw") + "pcm.!default fakemic\n";
}

// A live microphone: a thread writes 10 ms at a time at the real rate, silence unless a test
// queued sound, so a reader never starves (ALSA cannot close a stream blocked on the FIFO).
struct FakeMicrophone {
    TempDir home;
    int fifo = -1;
    std::mutex mutex; // guards queued
    std::string queued;

    FakeMicrophone()
    {
        home.write(".asoundrc", asoundrc(home.path));
        ::mkfifo((home.path / "mic.fifo").c_str(), 0600);
        // Open for reading and writing, so ALSA's open never blocks on a missing writer.
        fifo = ::open((home.path / "mic.fifo").c_str(), O_RDWR | O_CLOEXEC);
        home.write("mic.raw", std::string(BYTES_PER_SECOND / 10, '\1'));
        std::thread([this] { feed_forever(); }).detach();
    }

    static FakeMicrophone& get()
    {
        static FakeMicrophone* microphone = new FakeMicrophone();
        ::setenv("HOME", microphone->home.path.c_str(), 1);
        return *microphone;
    }

    void play(const std::string& pcm)
    {
        std::lock_guard lock(mutex);
        queued += pcm;
    }

    bool idle()
    {
        std::lock_guard lock(mutex);
        return queued.empty();
    }

    void feed_forever()
    {
        const std::size_t chunk = BYTES_PER_SECOND / 100;
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            std::string piece;
            {
                std::lock_guard lock(mutex);
                piece = queued.substr(0, chunk);
                queued.erase(0, piece.size());
            }
            piece.resize(chunk, '\0');
            // The pipe holds 64 KiB; once the stream stops reading, the writes wait.
            if (::write(fifo, piece.data(), piece.size()) < 0)
                return;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }
};

// Stereo S16_LE with both channels equal: a ramp that never repeats within a second.
std::string stereo_pcm(std::size_t frames, std::vector<float>& mono)
{
    std::string bytes;
    for (std::size_t i = 0; i < frames; ++i) {
        // Never 0, so silence and sound can be told apart.
        const auto value = static_cast<std::int16_t>((std::max(1, static_cast<int>(i * 37) % 20000) - 10000) | 1);
        mono.push_back(static_cast<float>(value) / 32768.0f);
        for (int channel = 0; channel < 2; ++channel) {
            bytes.push_back(static_cast<char>(value & 0xff));
            bytes.push_back(static_cast<char>((value >> 8) & 0xff));
        }
    }
    return bytes;
}

bool wait_until(const std::function<bool()>& condition)
{
    return eventually(condition, std::chrono::seconds(20));
}

struct Recording {
    std::shared_ptr<stt::RecordingData> data = std::make_shared<stt::RecordingData>();
    std::shared_ptr<stt::StopChannel> stop = std::make_shared<stt::StopChannel>();
    std::shared_ptr<stt::Level> level = std::make_shared<stt::Level>();
    std::thread thread;

    explicit Recording(std::optional<std::string> device)
        : thread(stt::record_audio, data, stop, std::move(device), level)
    {
    }
    ~Recording() { finish(); }
    void finish()
    {
        stop->close();
        if (thread.joinable())
            thread.join();
    }
    std::size_t size()
    {
        std::lock_guard lock(data->mutex);
        return data->samples.size();
    }
};

} // namespace

TEST(SttCapture, ListsTheConfiguredInputDevices)
{
    FakeMicrophone::get();
    const auto devices = stt::list_input_devices();
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_NE(std::find(devices->begin(), devices->end(), "fakemic"), devices->end());
    EXPECT_NE(std::find(devices->begin(), devices->end(), "filemic"), devices->end());
}

TEST(SttCapture, ChoosesTheDeviceByNameOrTheDefault)
{
    auto& microphone = FakeMicrophone::get();
    const auto devices = stt::list_input_devices();
    ASSERT_TRUE(devices && !devices->empty());
    // Only the plain file delivers at once; the FIFO waits for data that never comes here.
    const bool first_is_file = devices->front() == "filemic";
    (void)microphone;
    struct Case {
        std::string_view name;
        std::optional<std::string> device;
        bool from_file;
    };
    const Case cases[] = {
        { "substring", "ilemi", true },
        { "empty takes the first", "", first_is_file },
        { "no match takes the default", "no such device", false },
        { "null takes the default", std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording recording(c.device);
        // The plain file is read as fast as the host asks; the FIFO at the real rate.
        EXPECT_TRUE(wait_until([&] { return recording.size() > RATE / 20; }));
        float first = 0;
        {
            std::lock_guard lock(recording.data->mutex);
            first = recording.data->samples.front();
        }
        EXPECT_EQ(first != 0.0f, c.from_file);
        recording.finish();
        std::lock_guard lock(recording.data->mutex);
        EXPECT_EQ(recording.data->sample_rate, RATE);
    }
}

TEST(SttCapture, RecordsWhatTheMicrophoneDelivers)
{
    auto& microphone = FakeMicrophone::get();
    std::vector<float> expected;
    const std::string pcm = stereo_pcm(RATE / 2, expected);
    // Paced by the FIFO. ALSA's file plug-in pads a short read with silence and does not keep
    // the order of what the next reads bring, so only the values themselves can be compared.
    Recording recording(std::string("fakemic"));
    const auto sounding = [&] {
        std::vector<float> heard;
        std::lock_guard lock(recording.data->mutex);
        for (const float sample : recording.data->samples)
            if (sample != 0.0f)
                heard.push_back(sample);
        return heard;
    };
    // The level is the last buffer's: the sound plays again until a poll catches it, however late
    // a loaded machine runs this thread.
    EXPECT_TRUE(wait_until([&] {
        if (microphone.idle())
            microphone.play(pcm);
        return recording.level->load() > 0.0f;
    }));
    EXPECT_TRUE(wait_until([&] { return microphone.idle(); }));
    // The pipe still holds up to a third of a second: wait until nothing more arrives.
    std::size_t before = 0;
    EXPECT_TRUE(wait_until([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::size_t now = sounding().size();
        return std::exchange(before, now) == now && now > 0;
    }));
    recording.finish();
    const auto heard = sounding();
    ASSERT_GT(heard.size(), expected.size() / 4);
    // Converted and mixed down unchanged: the samples heard are the sound's. A short read that
    // ends inside a frame shifts the channels until the next one, so a few are not.
    std::set<std::int32_t> values;
    for (const float sample : expected)
        values.insert(static_cast<std::int32_t>(std::lround(sample * 32768.0f)));
    std::size_t matched = 0;
    for (const float sample : heard)
        matched += values.contains(static_cast<std::int32_t>(std::lround(sample * 32768.0f)))
            && std::abs(sample * 32768.0f - std::round(sample * 32768.0f)) < 0.01f;
    EXPECT_GE(matched, heard.size() * 95 / 100);
    std::lock_guard lock(recording.data->mutex);
    EXPECT_EQ(recording.data->sample_rate, RATE);
}

TEST(SttCapture, StartTwiceKeepsOneRecording)
{
    auto& microphone = FakeMicrophone::get();
    TempDir data;
    shell::HeadlessApp app(data.path);
    Installed installed { app };
    auto* manager = &app.state<stt::SttManager>();
    ASSERT_TRUE(invoke(app, "stt_start"));
    std::shared_ptr<stt::RecordingData> first;
    {
        std::lock_guard lock(manager->mutex);
        first = manager->data;
    }
    ASSERT_TRUE(invoke(app, "stt_start"));
    {
        std::lock_guard lock(manager->mutex);
        EXPECT_EQ(manager->data, first);
    }
    std::vector<float> expected;
    const std::string pcm = stereo_pcm(RATE / 5, expected);
    EXPECT_TRUE(wait_until([&] {
        if (microphone.idle())
            microphone.play(pcm);
        const auto level = invoke(app, "stt_audio_level");
        return level && level->get<float>() > 0.0f;
    }));
    EXPECT_EQ(value_of(invoke(app, "stt_status")), Json(true));
}

TEST(SttCaptureDeathTest, NoDeviceGivesNoAudio)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so ALSA reads a HOME without any device.
    EXPECT_EXIT(
        {
            TempDir home;
            ::setenv("HOME", home.path.c_str(), 1);
            home.write(".asoundrc", "pcm.!default { type hw card 99 }\n");
            TempDir data;
            shell::HeadlessApp app(data.path);
            Installed installed { app };
            stt::SttConfig config;
            config.engine_type = "parakeet";
            app.state<stt::SttManager>().config = config;
            (void)invoke(app, "stt_start");
            const auto result = invoke(app, "stt_stop");
            std::_Exit(!result && result.error() == "No audio captured" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "STT: no input device");
}
