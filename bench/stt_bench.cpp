// Voice input speed, each against an anchor in the same run, alternating every round:
//  - the Parakeet runner on a fixed 10 s espeak-ng recording against bare onnxruntime Run calls
//    of the same two graphs in a plain greedy loop (features made once, tensors made once);
//  - resampling 60 s of 48 kHz audio to 16 kHz and writing the WAV file against sox doing the
//    same from the same raw file.
// The runner uses a tiny generated model (tests/stt/make_parakeet_model.py) unless
// BRAMBLEYARD_BENCH_PARAKEET_MODEL names a real model folder.
// Run by hand: build/stt_bench [rounds]
#include "timing.h"
#include "stt/audio.h"
#include "stt/features.h"
#include "stt/parakeet.h"
#include "sys/file.h"
#include "sys/process.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef BRAMBLEYARD_HAVE_ONNXRUNTIME
#include <onnxruntime/onnxruntime_c_api.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double SPEECH_SECONDS = 10;
constexpr double RESAMPLE_SECONDS = 60;
constexpr const char* SPEECH = "The quick brown fox jumps over the lazy dog. Voice input records the microphone, "
                               "then the model turns the recording into text for the terminal.";

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "stt_bench: %s\n", what.c_str());
    std::exit(1);
}

void run(std::vector<std::string> argv, const char* what)
{
    sys::SpawnOptions options;
    options.argv = std::move(argv);
    options.environment = sys::environment_with({});
    const auto output = sys::run_captured(options, std::chrono::minutes(2));
    if (!output || !output->status.success())
        die(std::string(what) + " failed: " + (output ? output->err : output.error()));
}

// One read straight into the samples, as sox reads its input.
std::vector<float> read_floats(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!in || error)
        die("reading " + path.string());
    std::vector<float> samples(size / sizeof(float));
    if (!in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float))))
        die("reading " + path.string());
    return samples;
}

double report(const char* project_label, std::vector<double> project, const char* anchor_label, std::vector<double> anchor)
{
    const double project_median = print_rounds(project_label, std::move(project));
    const double anchor_median = print_rounds(anchor_label, std::move(anchor));
    std::printf("%-34s %.2fx\n", "ratio of medians", project_median / anchor_median);
    return project_median;
}

#ifdef BRAMBLEYARD_HAVE_ONNXRUNTIME

// Exactly `seconds` of espeak-ng speech as 16 kHz mono floats (padded with silence).
std::vector<float> speech(const fs::path& folder, double seconds)
{
    const auto wav = folder / "speech.wav";
    const auto raw = folder / "speech.f32";
    run({ "espeak-ng", "-w", wav.string(), SPEECH }, "espeak-ng");
    run({ "sox", wav.string(), "-t", "f32", "-r", "16000", "-c", "1", raw.string(), "pad", "0", std::to_string(seconds),
            "trim", "0", std::to_string(seconds) },
        "sox");
    return read_floats(raw);
}

const OrtApi& ort()
{
    static const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    return *api;
}

void check(OrtStatus* status)
{
    if (!status)
        return;
    const std::string message = ort().GetErrorMessage(status);
    ort().ReleaseStatus(status);
    die("onnxruntime: " + message);
}

// The anchor: the two graphs opened with the same options as the runner's, run in a plain
// greedy token-and-duration loop over tensors made once. Returns the number of tokens.
class BareRunner {
public:
    explicit BareRunner(const fs::path& folder)
    {
        check(ort().CreateEnv(ORT_LOGGING_LEVEL_ERROR, "stt-bench", &m_env));
        OrtSessionOptions* options = nullptr;
        check(ort().CreateSessionOptions(&options));
        check(ort().SetIntraOpNumThreads(options, 0));
        check(ort().SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
        check(ort().CreateSession(m_env, (folder / "encoder-model.int8.onnx").c_str(), options, &m_encoder));
        check(ort().CreateSession(m_env, (folder / "decoder_joint-model.int8.onnx").c_str(), options, &m_decoder));
        ort().ReleaseSessionOptions(options);
        check(ort().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &m_memory));
        m_state_1 = state_shape(3);
        m_state_2 = state_shape(4);
        std::size_t count = 0;
        check(ort().SessionGetOutputCount(m_decoder, &count));
        OrtTypeInfo* type = nullptr;
        check(ort().SessionGetOutputTypeInfo(m_decoder, 0, &type));
        const OrtTensorTypeAndShapeInfo* info = nullptr;
        check(ort().CastTypeInfoToTensorInfo(type, &info));
        std::array<std::int64_t, 4> shape {};
        check(ort().GetDimensions(info, shape.data(), 4));
        ort().ReleaseTypeInfo(type);
        m_logits = static_cast<std::size_t>(shape[3]);
    }
    ~BareRunner()
    {
        ort().ReleaseMemoryInfo(m_memory);
        ort().ReleaseSession(m_decoder);
        ort().ReleaseSession(m_encoder);
        ort().ReleaseEnv(m_env);
    }
    BareRunner(const BareRunner&) = delete;
    BareRunner& operator=(const BareRunner&) = delete;

    std::size_t run(stt::LogMel& features, std::size_t vocabulary)
    {
        std::vector<std::int64_t> length = { static_cast<std::int64_t>(features.frames) };
        OrtValue* audio = make(features.values, { 1, static_cast<std::int64_t>(stt::MEL_BINS), length[0] }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        OrtValue* audio_length = make(length, { 1 }, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        const char* encoder_in[] = { "audio_signal", "length" };
        const char* encoder_out[] = { "outputs", "encoded_lengths" };
        const OrtValue* encoder_inputs[] = { audio, audio_length };
        OrtValue* encoded[] = { nullptr, nullptr };
        check(ort().Run(m_encoder, nullptr, encoder_in, encoder_inputs, 2, encoder_out, 2, encoded));
        OrtTensorTypeAndShapeInfo* info = nullptr;
        check(ort().GetTensorTypeAndShape(encoded[0], &info));
        std::array<std::int64_t, 3> shape {};
        check(ort().GetDimensions(info, shape.data(), 3));
        ort().ReleaseTensorTypeAndShapeInfo(info);
        float* encoded_data = nullptr;
        check(ort().GetTensorMutableData(encoded[0], reinterpret_cast<void**>(&encoded_data)));

        const std::size_t blank = vocabulary - 1;
        std::vector<float> frame(static_cast<std::size_t>(shape[1]));
        std::vector<std::int32_t> target = { static_cast<std::int32_t>(blank) };
        std::vector<std::int32_t> target_length = { 1 };
        std::vector<float> state_1(static_cast<std::size_t>(m_state_1[0] * m_state_1[2])), state_2(static_cast<std::size_t>(m_state_2[0] * m_state_2[2]));
        std::vector<float> logits(m_logits), next_1(state_1.size()), next_2(state_2.size());
        std::vector<std::int32_t> prednet(1);
        const char* decoder_in[] = { "encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2" };
        const char* decoder_out[] = { "outputs", "prednet_lengths", "output_states_1", "output_states_2" };
        const OrtValue* inputs[] = { make(frame, { 1, shape[1], 1 }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
            make(target, { 1, 1 }, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32), make(target_length, { 1 }, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32),
            make(state_1, { m_state_1[0], 1, m_state_1[2] }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
            make(state_2, { m_state_2[0], 1, m_state_2[2] }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) };
        OrtValue* outputs[] = { make(logits, { 1, 1, 1, static_cast<std::int64_t>(m_logits) }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
            make(prednet, { 1 }, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32),
            make(next_1, { m_state_1[0], 1, m_state_1[2] }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
            make(next_2, { m_state_2[0], 1, m_state_2[2] }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) };

        std::size_t tokens = 0;
        int emitted_here = 0;
        for (std::int64_t t = 0; t < shape[2];) {
            for (std::int64_t d = 0; d < shape[1]; ++d)
                frame[static_cast<std::size_t>(d)] = encoded_data[d * shape[2] + t];
            check(ort().Run(m_decoder, nullptr, decoder_in, inputs, 5, decoder_out, 4, outputs));
            const auto token = static_cast<std::size_t>(std::max_element(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(vocabulary)) - logits.begin());
            int duration = static_cast<int>(std::max_element(logits.begin() + static_cast<std::ptrdiff_t>(vocabulary), logits.end()) - logits.begin()
                - static_cast<std::ptrdiff_t>(vocabulary));
            if (token != blank) {
                ++tokens;
                ++emitted_here;
                target[0] = static_cast<std::int32_t>(token);
                state_1 = next_1;
                state_2 = next_2;
            }
            if ((token == blank && duration == 0) || (duration == 0 && emitted_here >= 10))
                duration = 1;
            if (duration > 0) {
                t += duration;
                emitted_here = 0;
            }
        }
        for (const OrtValue* value : inputs)
            ort().ReleaseValue(const_cast<OrtValue*>(value));
        for (OrtValue* value : outputs)
            ort().ReleaseValue(value);
        for (OrtValue* value : encoded)
            ort().ReleaseValue(value);
        ort().ReleaseValue(audio);
        ort().ReleaseValue(audio_length);
        return tokens;
    }

private:
    template <class T>
    OrtValue* make(std::vector<T>& data, std::vector<std::int64_t> shape, ONNXTensorElementDataType type)
    {
        OrtValue* value = nullptr;
        check(ort().CreateTensorWithDataAsOrtValue(m_memory, data.data(), data.size() * sizeof(T), shape.data(), shape.size(), type, &value));
        return value;
    }

    std::array<std::int64_t, 3> state_shape(std::size_t input)
    {
        OrtTypeInfo* type = nullptr;
        check(ort().SessionGetInputTypeInfo(m_decoder, input, &type));
        const OrtTensorTypeAndShapeInfo* info = nullptr;
        check(ort().CastTypeInfoToTensorInfo(type, &info));
        std::array<std::int64_t, 3> shape {};
        check(ort().GetDimensions(info, shape.data(), 3));
        ort().ReleaseTypeInfo(type);
        return shape;
    }

    OrtEnv* m_env = nullptr;
    OrtSession* m_encoder = nullptr;
    OrtSession* m_decoder = nullptr;
    OrtMemoryInfo* m_memory = nullptr;
    std::array<std::int64_t, 3> m_state_1 {}, m_state_2 {};
    std::size_t m_logits = 0;
};

std::size_t vocabulary_size(const fs::path& folder)
{
    const auto text = sys::read_file(folder / "vocab.txt");
    if (!text)
        die("reading the vocabulary: " + text.error());
    return static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
}

void bench_runner(const fs::path& scratch, int rounds)
{
    fs::path folder;
    if (const char* given = std::getenv("BRAMBLEYARD_BENCH_PARAKEET_MODEL")) {
        folder = given;
        std::printf("model: %s\n", given);
    } else {
        folder = scratch / "model";
        run({ "/usr/bin/python3", BRAMBLEYARD_SOURCE_DIR "/tests/stt/make_parakeet_model.py", folder.string(),
                "the quick brown fox jumps over the lazy dog" },
            "the model generator");
        std::printf("model: generated (tests/stt/make_parakeet_model.py)\n");
    }
    const std::vector<float> samples = speech(scratch, SPEECH_SECONDS);
    auto model = stt::parakeet::load(folder);
    if (!model)
        die("loading the model: " + model.error());
    BareRunner bare(folder);
    const std::size_t vocabulary = vocabulary_size(folder);

    std::vector<double> ours, anchor, features_ms, anchor_with_features;
    std::string text;
    std::size_t tokens = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto result = stt::parakeet::transcribe(**model, samples, std::nullopt);
        ours.push_back(elapsed_ms(start));
        if (!result)
            die("transcribing: " + result.error());
        text = *result;

        start = Clock::now();
        stt::LogMel features = stt::log_mel(samples);
        features_ms.push_back(elapsed_ms(start));
        start = Clock::now();
        tokens = bare.run(features, vocabulary);
        anchor.push_back(elapsed_ms(start));
        anchor_with_features.push_back(features_ms.back() + anchor.back());
    }
    std::printf("transcript: \"%s\" (the bare loop found %zu tokens)\n", text.c_str(), tokens);
    const double median = report("Parakeet runner, 10 s of speech", ours, "bare Run loop, same graphs", anchor);
    // The features are our own code either way; this ratio is the runner's overhead on top.
    print_rounds("log-mel features alone", features_ms);
    const double with_features = print_rounds("features + bare Run loop", anchor_with_features);
    std::printf("%-34s %.2fx\n", "ratio to features + bare loop", median / with_features);
    std::printf("%-34s %.1fx real time\n", "real-time factor (runner)", SPEECH_SECONDS * 1000 / median);
}

#else

void bench_runner(const fs::path&, int)
{
    std::printf("Parakeet runner: skipped, this build has no onnxruntime (run scripts/install-deps)\n");
}

#endif

void bench_resample(const fs::path& scratch, int rounds)
{
    // A 48 kHz mono capture: a sweep with some noise, as floats.
    std::vector<float> capture(static_cast<std::size_t>(RESAMPLE_SECONDS * 48000));
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < capture.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 48000;
        capture[i] = static_cast<float>(0.5 * std::sin(2 * 3.14159265 * (200 + 40 * t) * t) + 0.05 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
    }
    const auto raw = scratch / "capture.f32";
    {
        const std::string bytes(reinterpret_cast<const char*>(capture.data()), capture.size() * sizeof(float));
        if (auto written = sys::replace_file(raw, bytes); !written)
            die("writing the capture: " + written.error());
    }
    const auto ours_wav = scratch / "ours.wav";
    const auto sox_wav = scratch / "sox.wav";
    std::vector<double> ours, anchor;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const std::vector<float> samples = read_floats(raw);
        const std::vector<float> resampled = stt::resample_to_16k(samples, 48000);
        if (auto written = stt::write_wav(ours_wav, resampled); !written)
            die("write_wav: " + written.error());
        ours.push_back(elapsed_ms(start));

        start = Clock::now();
        run({ "sox", "-t", "f32", "-r", "48000", "-c", "1", raw.string(), "-r", "16000", "-b", "16", sox_wav.string() }, "sox");
        anchor.push_back(elapsed_ms(start));
    }
    std::printf("WAV sizes: ours %ju bytes, sox %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(ours_wav)),
        static_cast<std::uintmax_t>(fs::file_size(sox_wav)));
    report("resample + write_wav, 60 s 48 kHz", ours, "sox, same file", anchor);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    start_watchdog("stt_bench", 10);
    const auto scratch = sys::create_private_temp_dir("stt-bench-");
    if (!scratch)
        die("making a scratch folder: " + scratch.error());
    std::printf("%d rounds, alternating project and anchor\n", rounds);
    // Both sides share the machine: a busy one shows in the figures.
    print_load_average();
    std::printf("\n");
    bench_runner(*scratch, rounds);
    std::printf("\n");
    bench_resample(*scratch, rounds);
    std::error_code ignored;
    fs::remove_all(*scratch, ignored);
    return 0;
}
