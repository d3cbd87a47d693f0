/*
 * Covers the way from a stopped recording to transcript text when an external whisper program does
 * the work. The output parser and the argument list are tested directly. The full run goes through
 * `transcribe_recording` with a fake program that answers from files and records its arguments,
 * working folder and WAV, which the test then inspects. The last test drives the app's `stt_*`
 * commands with no program to be found and checks that recording can start again.
 */
#include "stt/whisper.h"

#include "dispatch/dispatch.h"
#include "shell/headless.h"
#include "stt/manager.h"
#include "stt/transcribe.h"
#include "support/invoke.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// tests/stt/fake-whisper-cli, answering with what the test put beside it.
struct FakeWhisper {
    // `dir` has to be declared first: members are initialised in declaration order, and both paths
    // below are built from it.
    TempDir dir;
    std::filesystem::path program = dir.path / "bin" / "whisper-cli";
    std::filesystem::path model = dir.path / "ggml-base.bin";

    FakeWhisper()
    {
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(BRAMBLEYARD_SOURCE_DIR "/tests/stt/fake-whisper-cli", program);
        dir.write("ggml-base.bin", "model");
        // Start with a silent success, so the answer files exist before a test sets its own.
        answer("", "", 0);
    }
    // Each call sets stdout, stderr and exit code together, so a case does not inherit part of the
    // previous one's answer.
    void answer(const std::string& out, const std::string& err, int code) const
    {
        dir.write("bin/stdout.txt", out);
        dir.write("bin/stderr.txt", err);
        dir.write("bin/exit", std::to_string(code));
    }
    // `engine_type` keeps its default, which is what leads these recordings to the whisper
    // program.
    stt::SttConfig config(std::string language = "auto") const
    {
        stt::SttConfig config;
        config.model_path = model.string();
        config.language = std::move(language);
        return config;
    }
};

// Builds the recording by hand, so no audio device is involved. `rate` describes the samples as
// captured; the conversion to 16 kHz is left to the code under test.
Result<std::string> transcribe(const FakeWhisper& fake, const stt::SttConfig& config, std::vector<float> samples, std::uint32_t rate = 16000)
{
    stt::StoppedRecording recording;
    recording.data = std::make_shared<stt::RecordingData>();
    recording.data->samples = std::move(samples);
    recording.data->sample_rate = rate;
    recording.config = config;
    recording.program = fake.program;
    return stt::transcribe_recording(std::move(recording));
}

} // namespace

TEST(SttWhisper, ParsesTranscriptLines)
{
    struct Case {
        std::string_view name, output, transcript;
    };
    // The rows fix what is dropped and what is kept: timestamps, bracketed or parenthesised notes
    // and log lines go, and the remaining lines are trimmed and joined with one space. Prefixes
    // match by case, so `INFO: w` is dropped but `info: said this` is speech.
    const Case cases[] = {
        { "the four lines", "[00:00:00.000 --> 00:00:02.000]  Hello there\n[BLANK_AUDIO]\n(music)\nwhisper_init: loading\n", "Hello there" },
        { "crlf and joins", "first line\r\n  second line  \r\n", "first line second line" },
        { "log prefixes", "WARNING: x\nERROR: y\nLOG: z\nINFO: w\nggml_init: a\nkept\n", "kept" },
        { "bracket with nothing after", "[00:00.000 --> 00:01.000]   \nword", "word" },
        { "empty", "", "" },
        { "case matters", "info: said this", "info: said this" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stt::parse_whisper_output(c.output), c.transcript);
    }
}

TEST(SttWhisper, PassesTheLanguageBeforeNoTimestamps)
{
    stt::SttConfig config;
    config.model_path = "/m.bin";
    struct Case {
        std::string language;
        std::vector<std::string> arguments;
    };
    // Both `auto` and an empty language leave out `-l`; a named language adds it before
    // `--no-timestamps`.
    const Case cases[] = {
        { "auto", { "-m", "/m.bin", "-f", "/a.wav", "--no-timestamps" } },
        { "", { "-m", "/m.bin", "-f", "/a.wav", "--no-timestamps" } },
        { "en", { "-m", "/m.bin", "-f", "/a.wav", "-l", "en", "--no-timestamps" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        config.language = c.language;
        EXPECT_EQ(stt::whisper_arguments(config, "/a.wav"), c.arguments);
    }
}

TEST(SttWhisper, RunsTheProgramOnATemporaryWav)
{
    FakeWhisper fake;
    struct Case {
        std::string_view name, out, err;
        int code;
        std::string expected; // "error: " and the text for a failure
    };
    // Stderr has two roles: on failure it supplies the error message, and on success with an empty
    // stdout it is parsed as the transcript. A non-zero exit with nothing on stderr counts as an
    // empty transcript, not an error.
    const Case cases[] = {
        { "stdout transcript", "[00:00:00.000 --> 00:00:02.000]  Hello there\n[BLANK_AUDIO]\n(music)\nwhisper_x: y\n", "", 0, "Hello there" },
        { "failure with stderr", "", "loading\nerror: failed to open model \n", 1, "error: whisper: error: failed to open model" },
        { "transcript on stderr", "", "whisper_init: x\nfrom stderr\n", 0, "from stderr" },
        { "nothing at all", "", "", 0, "" },
        { "failure without stderr", "", "", 3, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer(std::string(c.out), std::string(c.err), c.code);
        const auto result = transcribe(fake, fake.config("en"), { 0.5f, -0.5f, 0.25f }, 48000);
        // Folding success and failure into one string lets a single column hold both expectations.
        EXPECT_EQ(result ? *result : "error: " + result.error(), c.expected);
    }
    // The files read from here on were left by the last case. The program must have run in its own
    // folder.
    EXPECT_EQ(fake.dir.read("bin/cwd"), (fake.dir.path / "bin").string() + "\n");
    std::string wav_path = fake.dir.read("bin/wav-path");
    // Drop the newline that ends the logged path; with it, the `exists` checks below would look
    // for the wrong name and pass for nothing.
    wav_path.pop_back();
    EXPECT_EQ(fake.dir.read("bin/argv"),
        "-m\n" + fake.model.string() + "\n-f\n" + wav_path + "\n-l\nen\n--no-timestamps\n");
    // 3 samples at 48 kHz become 1 at 16 kHz; the file and its private folder are gone.
    const std::string wav = fake.dir.read("bin/copy.wav");
    // A 44-byte header and one 16-bit sample make 46 bytes. This is an `ASSERT` because the header
    // bytes are indexed below.
    ASSERT_EQ(wav.size(), 46u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The sample rate is stored low byte first at offset 24: 0x80 + (0x3E << 8) = 128 + 15872 =
    // 16000. Without the `unsigned char` casts, 0x80 could be read as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(wav[24]) | (static_cast<unsigned char>(wav[25]) << 8), 16000);
    EXPECT_EQ(std::filesystem::path(wav_path).filename().string().rfind("brambleyard_stt_", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(wav_path));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(wav_path).parent_path()));
}

TEST(SttWhisper, ReportsModelAndSampleProblemsFirst)
{
    FakeWhisper fake;
    stt::SttConfig none = fake.config();
    none.model_path.clear();
    stt::SttConfig missing = fake.config();
    missing.model_path = (fake.dir.path / "gone.bin").string();
    stt::SttConfig parakeet;
    // The model path stays empty here, which gives the "not configured" message; the copy below
    // sets a path that does not exist and gives "not found".
    parakeet.engine_type = "parakeet";
    stt::SttConfig parakeet_missing = parakeet;
    parakeet_missing.model_path = "/nowhere/parakeet";
    struct Case {
        std::string_view name;
        stt::SttConfig config;
        std::vector<float> samples;
        std::string error;
    };
    // The first row has a valid model and no samples, the others have a sample and a bad model, so
    // each row has one problem to report.
    const Case cases[] = {
        { "no samples", fake.config(), {}, "No audio captured" },
        { "whisper not configured", none, { 0.1f }, "Whisper model not configured — open Settings." },
        { "whisper model missing", missing, { 0.1f }, "Model file not found: " + missing.model_path + " — open Settings to download it." },
        { "parakeet not configured", parakeet, { 0.1f }, "Parakeet model not configured — open Settings." },
        { "parakeet missing", parakeet_missing, { 0.1f }, "Parakeet model not found: /nowhere/parakeet — open Settings to download it." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = transcribe(fake, c.config, c.samples);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // Removing the file first matters: writing over it could keep the copied script's execute
    // permission. The new file has neither that script's mode nor runnable content.
    std::filesystem::remove(fake.program);
    fake.dir.write("bin/whisper-cli", "not a program");
    const auto result = transcribe(fake, fake.config(), { 0.1f });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Failed to run whisper-cli: ", 0), 0u) << result.error();
}

TEST(SttWhisper, StopWithoutTheProgramLeavesTheStateIdle)
{
    TempDir data;
    // `PATH` names a folder this test never creates, so a whisper program installed on the machine
    // is not found through it.
    ScopedEnv env { { "PATH", (data.path / "empty").string() } };
    shell::HeadlessApp app(data.path);
    Installed installed { app };
    EXPECT_EQ(error_of(invoke(app, "stt_stop")), "Not recording");
    ASSERT_TRUE(invoke(app, "stt_start"));
    EXPECT_EQ(value_of(invoke(app, "stt_status")), Json(true));
    // The stop reports the missing program, yet it must still end the recording: status goes back
    // to false, the level to 0, and a new start succeeds.
    EXPECT_EQ(error_of(invoke(app, "stt_stop")), std::string(stt::WHISPER_NOT_FOUND));
    EXPECT_EQ(value_of(invoke(app, "stt_status")), Json(false));
    EXPECT_EQ(value_of(invoke(app, "stt_audio_level")), Json(0.0f));
    ASSERT_TRUE(invoke(app, "stt_start"));
    EXPECT_EQ(value_of(invoke(app, "stt_status")), Json(true));
    // Both sides are compared as JSON values, so key order and spacing do not matter.
    EXPECT_EQ(value_of(invoke(app, "stt_binary_status")), Json::parse(R"({"ready":false,"path":null,"hint":"Install: brew install whisper-cpp"})"));
    EXPECT_EQ(error_of(invoke(app, "stt_prepare_binary")), std::string(stt::WHISPER_NOT_FOUND));
}
