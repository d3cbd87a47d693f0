// The Parakeet runner on the onnxruntime C API: log-mel features, the encoder, and greedy
// token-and-duration decoding through the decoder-joint graph, then the vocabulary.
#include "stt/parakeet.h"

#include "core/text.h"
#include "stt/features.h"
#include "sys/file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#ifdef BRAMBLEYARD_HAVE_ONNXRUNTIME
#include <onnxruntime/onnxruntime_c_api.h>
#endif

namespace stt::parakeet {

// The graphs of the int8 export: files, input and output names.
struct GraphNames {
    std::string_view file;
    std::array<const char*, 5> inputs;
    std::array<const char*, 4> outputs;
};
inline constexpr GraphNames ENCODER { "encoder-model.int8.onnx", { "audio_signal", "length" },
    { "outputs", "encoded_lengths" } };
inline constexpr GraphNames DECODER_JOINT { "decoder_joint-model.int8.onnx",
    { "encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2" },
    { "outputs", "prednet_lengths", "output_states_1", "output_states_2" } };
inline constexpr std::string_view VOCABULARY = "vocab.txt";
// Token durations in encoder frames, after the vocabulary in the joint's output.
inline constexpr std::array<int, 5> DURATIONS = { 0, 1, 2, 3, 4 };
// A frame gives at most this many tokens before decoding moves on.
inline constexpr int MAX_TOKENS_PER_FRAME = 10;

#ifdef BRAMBLEYARD_HAVE_ONNXRUNTIME

namespace {

const OrtApi* api()
{
    static const OrtApi* value = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    return value;
}

// The status's message, released; empty when there was no error.
std::string take(OrtStatus* status)
{
    if (!status)
        return {};
    std::string message = api()->GetErrorMessage(status);
    api()->ReleaseStatus(status);
    return message.empty() ? "onnxruntime error" : message;
}

#define ORT_TRY(call)                                  \
    do {                                               \
        if (std::string ort_error = take(call); !ort_error.empty()) \
            return fail(std::move(ort_error));         \
    } while (false)

template <class T, void (*Release)(T*)>
struct Owned {
    T* value = nullptr;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : value(std::exchange(other.value, nullptr)) { }
    Owned& operator=(Owned&& other) noexcept
    {
        std::swap(value, other.value);
        return *this;
    }
    ~Owned()
    {
        if (value)
            Release(value);
    }
};

void release_env(OrtEnv* value) { api()->ReleaseEnv(value); }
void release_session(OrtSession* value) { api()->ReleaseSession(value); }
void release_options(OrtSessionOptions* value) { api()->ReleaseSessionOptions(value); }
void release_value(OrtValue* value) { api()->ReleaseValue(value); }
void release_info(OrtMemoryInfo* value) { api()->ReleaseMemoryInfo(value); }
void release_type_info(OrtTypeInfo* value) { api()->ReleaseTypeInfo(value); }

using Env = Owned<OrtEnv, release_env>;
using Session = Owned<OrtSession, release_session>;
using Value = Owned<OrtValue, release_value>;

Result<OrtEnv*> environment()
{
    // One environment for the process: onnxruntime allows no more than one at a time.
    static Env env;
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [] { error = take(api()->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "brambleyard-stt", &env.value)); });
    if (!error.empty())
        return fail(error);
    return env.value;
}

OrtMemoryInfo* cpu_memory()
{
    static Owned<OrtMemoryInfo, release_info> info;
    static std::once_flag once;
    std::call_once(once, [] { take(api()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info.value)); });
    return info.value;
}

Result<Session> open_session(const std::filesystem::path& folder, const GraphNames& graph)
{
    TRY(env, environment());
    Owned<OrtSessionOptions, release_options> options;
    ORT_TRY(api()->CreateSessionOptions(&options.value));
    ORT_TRY(api()->SetIntraOpNumThreads(options.value, 0));
    ORT_TRY(api()->SetSessionGraphOptimizationLevel(options.value, ORT_ENABLE_ALL));
    Session session;
    const auto path = folder / graph.file;
    ORT_TRY(api()->CreateSession(env, path.c_str(), options.value, &session.value));
    return session;
}

template <class T>
Result<Value> tensor(std::vector<T>& data, const std::vector<std::int64_t>& shape, ONNXTensorElementDataType type)
{
    Value value;
    ORT_TRY(api()->CreateTensorWithDataAsOrtValue(cpu_memory(), data.data(), data.size() * sizeof(T), shape.data(),
        shape.size(), type, &value.value));
    return value;
}

Result<std::vector<std::int64_t>> shape_of(OrtValue* value)
{
    OrtTensorTypeAndShapeInfo* info = nullptr;
    ORT_TRY(api()->GetTensorTypeAndShape(value, &info));
    std::size_t count = 0;
    std::string error = take(api()->GetDimensionsCount(info, &count));
    std::vector<std::int64_t> shape(count);
    if (error.empty())
        error = take(api()->GetDimensions(info, shape.data(), count));
    api()->ReleaseTensorTypeAndShapeInfo(info);
    if (!error.empty())
        return fail(error);
    return shape;
}

template <class T>
Result<const T*> data_of(OrtValue* value)
{
    void* data = nullptr;
    ORT_TRY(api()->GetTensorMutableData(value, &data));
    return static_cast<const T*>(data);
}

// The last dimension of a decoder-joint state input, as the model declares it.
Result<std::int64_t> state_width(OrtSession* session, std::size_t input)
{
    Owned<OrtTypeInfo, release_type_info> type;
    ORT_TRY(api()->SessionGetInputTypeInfo(session, input, &type.value));
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    ORT_TRY(api()->CastTypeInfoToTensorInfo(type.value, &info));
    std::array<std::int64_t, 3> shape {};
    std::size_t count = 0;
    ORT_TRY(api()->GetDimensionsCount(info, &count));
    if (count != 3)
        return fail("decoder state input has " + std::to_string(count) + " dimensions, expected 3");
    ORT_TRY(api()->GetDimensions(info, shape.data(), 3));
    if (shape[0] <= 0 || shape[2] <= 0)
        return fail("decoder state input has no fixed size");
    return shape[0] * shape[2];
}

} // namespace

class Model {
public:
    Session encoder;
    Session decoder_joint;
    std::vector<std::string> vocabulary;
    std::int64_t state_1 = 0, state_2 = 0;
};

namespace {

Result<std::vector<std::string>> read_vocabulary(const std::filesystem::path& path)
{
    TRY(text, sys::read_file(path));
    std::vector<std::string> tokens;
    for (const std::string_view line : text::split_lines(text)) {
        const auto space = line.rfind(' ');
        if (line.empty() || space == std::string_view::npos)
            continue;
        const std::string_view token = line.substr(0, space);
        std::size_t id = 0;
        for (const char digit : line.substr(space + 1)) {
            if (digit < '0' || digit > '9')
                return fail("invalid vocabulary line: " + std::string(line));
            id = id * 10 + static_cast<std::size_t>(digit - '0');
            if (id > 1'000'000)
                return fail("invalid vocabulary line: " + std::string(line));
        }
        if (tokens.size() <= id)
            tokens.resize(id + 1);
        tokens[id] = token;
    }
    if (tokens.size() < 2)
        return fail("the vocabulary is empty");
    return tokens;
}

std::string detokenize(const std::vector<std::string>& vocabulary, const std::vector<std::size_t>& tokens)
{
    static constexpr std::string_view WORD_START = "\u2581";
    std::string text;
    for (const std::size_t token : tokens) {
        std::string_view piece = vocabulary[token];
        if (piece.starts_with("<") && piece.ends_with(">"))
            continue;
        while (piece.starts_with(WORD_START)) {
            text += ' ';
            piece.remove_prefix(WORD_START.size());
        }
        text += piece;
    }
    return text;
}

} // namespace

Result<std::shared_ptr<Model>> load(const std::filesystem::path& folder)
{
    auto model = std::make_shared<Model>();
    TRY(vocabulary, read_vocabulary(folder / VOCABULARY));
    model->vocabulary = std::move(vocabulary);
    TRY(encoder, open_session(folder, ENCODER));
    model->encoder = std::move(encoder);
    TRY(decoder_joint, open_session(folder, DECODER_JOINT));
    model->decoder_joint = std::move(decoder_joint);
    TRY(state_1, state_width(model->decoder_joint.value, 3));
    TRY(state_2, state_width(model->decoder_joint.value, 4));
    model->state_1 = state_1;
    model->state_2 = state_2;
    return model;
}

Result<std::string> transcribe(Model& model, std::span<const float> samples, const std::optional<std::string>&)
{
    // Features [1, mel, frames] and the encoder.
    LogMel features = log_mel(samples);
    if (features.frames == 0)
        return std::string();
    std::vector<std::int64_t> feature_length = { static_cast<std::int64_t>(features.frames) };
    TRY(audio, tensor(features.values, { 1, static_cast<std::int64_t>(MEL_BINS), static_cast<std::int64_t>(features.frames) },
                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
    TRY(length, tensor(feature_length, { 1 }, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64));
    std::array<const OrtValue*, 2> encoder_inputs = { audio.value, length.value };
    std::array<OrtValue*, 2> encoder_outputs = { nullptr, nullptr };
    ORT_TRY(api()->Run(model.encoder.value, nullptr, ENCODER.inputs.data(), encoder_inputs.data(), 2, ENCODER.outputs.data(), 2,
        encoder_outputs.data()));
    Value encoded { };
    encoded.value = encoder_outputs[0];
    Value encoded_lengths { };
    encoded_lengths.value = encoder_outputs[1];
    TRY(shape, shape_of(encoded.value));
    if (shape.size() != 3 || shape[0] != 1)
        return fail("unexpected encoder output shape");
    const std::int64_t width = shape[1];
    TRY(lengths, data_of<std::int64_t>(encoded_lengths.value));
    const std::int64_t frames = std::min<std::int64_t>(shape[2], lengths[0]);
    TRY(encoded_data, data_of<float>(encoded.value));

    // Greedy token-and-duration decoding.
    const std::size_t vocabulary = model.vocabulary.size();
    const std::size_t blank = vocabulary - 1;
    std::vector<float> frame(static_cast<std::size_t>(width));
    std::vector<std::int32_t> target = { static_cast<std::int32_t>(blank) };
    std::vector<std::int32_t> target_length = { 1 };
    std::vector<float> state_1(static_cast<std::size_t>(model.state_1), 0.0f);
    std::vector<float> state_2(static_cast<std::size_t>(model.state_2), 0.0f);
    const std::int64_t layers = 2;
    std::vector<std::size_t> tokens;
    std::int64_t t = 0;
    int emitted_here = 0;
    while (t < frames) {
        for (std::int64_t d = 0; d < width; ++d)
            frame[static_cast<std::size_t>(d)] = encoded_data[d * shape[2] + t];
        TRY(frame_value, tensor(frame, { 1, width, 1 }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
        TRY(target_value, tensor(target, { 1, 1 }, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32));
        TRY(length_value, tensor(target_length, { 1 }, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32));
        TRY(state_1_value, tensor(state_1, { layers, 1, model.state_1 / layers }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
        TRY(state_2_value, tensor(state_2, { layers, 1, model.state_2 / layers }, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
        std::array<const OrtValue*, 5> inputs = { frame_value.value, target_value.value, length_value.value,
            state_1_value.value, state_2_value.value };
        std::array<OrtValue*, 4> outputs = { nullptr, nullptr, nullptr, nullptr };
        ORT_TRY(api()->Run(model.decoder_joint.value, nullptr, DECODER_JOINT.inputs.data(), inputs.data(), inputs.size(),
            DECODER_JOINT.outputs.data(), outputs.size(), outputs.data()));
        std::array<Value, 4> owned;
        for (std::size_t i = 0; i < outputs.size(); ++i)
            owned[i].value = outputs[i];
        TRY(logit_shape, shape_of(owned[0].value));
        if (logit_shape.empty() || logit_shape.back() != static_cast<std::int64_t>(vocabulary + DURATIONS.size()))
            return fail("the decoder's output does not match the vocabulary");
        TRY(logits, data_of<float>(owned[0].value));
        const std::size_t token = static_cast<std::size_t>(std::max_element(logits, logits + vocabulary) - logits);
        const std::size_t duration_index = static_cast<std::size_t>(
            std::max_element(logits + vocabulary, logits + vocabulary + DURATIONS.size()) - (logits + vocabulary));
        int duration = DURATIONS[duration_index];
        if (token != blank) {
            tokens.push_back(token);
            target[0] = static_cast<std::int32_t>(token);
            TRY(next_1, data_of<float>(owned[2].value));
            TRY(next_2, data_of<float>(owned[3].value));
            std::copy(next_1, next_1 + state_1.size(), state_1.begin());
            std::copy(next_2, next_2 + state_2.size(), state_2.begin());
            ++emitted_here;
        }
        // A blank never stays on its frame, and no frame gives tokens without end.
        if (token == blank && duration == 0)
            duration = 1;
        if (duration == 0 && emitted_here >= MAX_TOKENS_PER_FRAME)
            duration = 1;
        if (duration > 0) {
            t += duration;
            emitted_here = 0;
        }
    }
    return detokenize(model.vocabulary, tokens);
}

#else

class Model { };

Result<std::shared_ptr<Model>> load(const std::filesystem::path&)
{
    return fail("this build has no onnxruntime");
}

Result<std::string> transcribe(Model&, std::span<const float>, const std::optional<std::string>&)
{
    return fail("this build has no onnxruntime");
}

#endif

} // namespace stt::parakeet
