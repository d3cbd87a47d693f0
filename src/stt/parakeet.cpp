// The Parakeet runner on the onnxruntime C API: log-mel features, the encoder, and greedy
// token-and-duration decoding through the decoder-joint graph, then the vocabulary.
#include "stt/parakeet.h"

#include "core/text.h"
#include "stt/features.h"
#include "sys/file.h"
#include "sys/library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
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
    // Joined to the model folder in open_session().
    std::string_view file;
    // Sized for the decoder-joint graph. ENCODER names only two inputs and two outputs and leaves
    // the rest null, so its run passes a count of 2 instead of the array's size.
    std::array<const char*, 5> inputs;
    std::array<const char*, 4> outputs;
};
inline constexpr GraphNames ENCODER { "encoder-model.int8.onnx", { "audio_signal", "length" },
    { "outputs", "encoded_lengths" } };
// The order matters twice: make_decoder() builds its tensors in it, and asks the session for the
// shapes of inputs 0, 3 and 4 and output 0 by position. The graph's own order must therefore agree
// with this one.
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

// onnxruntime is opened on the first load of a model: linked, it cost every start about 5 MiB
// and a few milliseconds before main.
const Result<const OrtApi*>& loaded_api()
{
    // Set once, also when threads race here. A failure is kept too, so a library that could not be
    // opened is not tried again in this process.
    static const Result<const OrtApi*> value = []() -> Result<const OrtApi*> {
        TRY(entry, sys::library_symbol("libonnxruntime.so.1", "OrtGetApiBase"));
        // GetApi gives null when the library found at run time is older than the header this was
        // built with.
        const OrtApi* found = reinterpret_cast<const OrtApiBase* (*)()>(entry)()->GetApi(ORT_API_VERSION);
        if (!found)
            return fail("this onnxruntime does not offer API version " + std::to_string(ORT_API_VERSION));
        return found;
    }();
    return value;
}

// Only called once a model is being loaded, after loaded_api() succeeded.
const OrtApi* api()
{
    return *loaded_api();
}

// The status's message, released; empty when there was no error.
std::string take(OrtStatus* status)
{
    if (!status)
        return {};
    // The message belongs to the status, so it is copied before the status is released.
    std::string message = api()->GetErrorMessage(status);
    api()->ReleaseStatus(status);
    // Callers read an empty string as success, so an error without a message still needs some
    // text.
    return message.empty() ? "onnxruntime error" : message;
}

// Returns from the enclosing function with the error, so it fits only functions that return a
// Result. The do-while makes it a single statement, which the unbraced if and else in
// make_decoder() rely on.
#define ORT_TRY(call)                                  \
    do {                                               \
        if (std::string ort_error = take(call); !ort_error.empty()) \
            return fail(std::move(ort_error));         \
    } while (false)

// Sole owner of one onnxruntime object. The API's create calls fill it through the address of
// `value`, which must be null at that point or the earlier object would leak.
template <class T, void (*Release)(T*)>
struct Owned {
    T* value = nullptr;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : value(std::exchange(other.value, nullptr)) { }
    // The old object goes to `other` and is released when that one is destroyed.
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

// These wrappers exist because the API's release functions are pointers in a table found at run
// time, which cannot be template arguments.
void release_env(OrtEnv* value) { api()->ReleaseEnv(value); }
void release_session(OrtSession* value) { api()->ReleaseSession(value); }
void release_options(OrtSessionOptions* value) { api()->ReleaseSessionOptions(value); }
void release_value(OrtValue* value) { api()->ReleaseValue(value); }
void release_info(OrtMemoryInfo* value) { api()->ReleaseMemoryInfo(value); }
void release_type_info(OrtTypeInfo* value) { api()->ReleaseTypeInfo(value); }
void release_binding(OrtIoBinding* value) { api()->ReleaseIoBinding(value); }

using Env = Owned<OrtEnv, release_env>;
using Session = Owned<OrtSession, release_session>;
using Value = Owned<OrtValue, release_value>;

Result<OrtEnv*> environment()
{
    // One environment for the process: onnxruntime allows no more than one at a time.
    static Env env;
    static std::string error;
    static std::once_flag once;
    // A failed creation is remembered in `error` and returned to every later caller, without
    // another attempt.
    std::call_once(once, [] { error = take(api()->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "brambleyard-stt", &env.value)); });
    if (!error.empty())
        return fail(error);
    return env.value;
}

// One description serves every tensor made here, since their buffers are all ordinary process
// memory.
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
    // Zero leaves the number of threads to onnxruntime.
    ORT_TRY(api()->SetIntraOpNumThreads(options.value, 0));
    ORT_TRY(api()->SetSessionGraphOptimizationLevel(options.value, ORT_ENABLE_ALL));
    Session session;
    // Named so that the characters c_str() points to live through the CreateSession call.
    const auto path = folder / graph.file;
    ORT_TRY(api()->CreateSession(env, path.c_str(), options.value, &session.value));
    return session;
}

// A tensor over `data`, which must outlive it.
template <class T>
Result<Value> tensor(std::span<T> data, std::span<const std::int64_t> shape, ONNXTensorElementDataType type)
{
    Value value;
    // The buffer's length is in bytes while the shape counts elements. Nothing here ties `type` to
    // T, so the caller must pass the matching pair.
    ORT_TRY(api()->CreateTensorWithDataAsOrtValue(cpu_memory(), data.data(), data.size_bytes(), shape.data(),
        shape.size(), type, &value.value));
    return value;
}

Result<std::vector<std::int64_t>> shape_of(OrtValue* value)
{
    OrtTensorTypeAndShapeInfo* info = nullptr;
    ORT_TRY(api()->GetTensorTypeAndShape(value, &info));
    std::size_t count = 0;
    // From here on errors are collected instead of returned through ORT_TRY, because `info` is a
    // plain pointer and an early return would leak it.
    std::string error = take(api()->GetDimensionsCount(info, &count));
    std::vector<std::int64_t> shape(count);
    if (error.empty())
        error = take(api()->GetDimensions(info, shape.data(), count));
    api()->ReleaseTensorTypeAndShapeInfo(info);
    if (!error.empty())
        return fail(error);
    return shape;
}

// The pointer leads into the tensor's own memory and is good only while `value` lives. T is not
// checked against the tensor's element type.
template <class T>
Result<const T*> data_of(OrtValue* value)
{
    void* data = nullptr;
    ORT_TRY(api()->GetTensorMutableData(value, &data));
    return static_cast<const T*>(data);
}

// A decoder-joint input's or output's shape as declared (-1 where it is not fixed).
Result<std::vector<std::int64_t>> declared_shape(OrtSession* session, bool input, std::size_t index)
{
    Owned<OrtTypeInfo, release_type_info> type;
    ORT_TRY(input ? api()->SessionGetInputTypeInfo(session, index, &type.value)
                  : api()->SessionGetOutputTypeInfo(session, index, &type.value));
    // A view into `type`, which keeps ownership, so it is not released separately.
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    ORT_TRY(api()->CastTypeInfoToTensorInfo(type.value, &info));
    std::size_t count = 0;
    ORT_TRY(api()->GetDimensionsCount(info, &count));
    std::vector<std::int64_t> shape(count);
    ORT_TRY(api()->GetDimensions(info, shape.data(), count));
    return shape;
}

// A state input's shape [layers, batch, width], with batch 1.
Result<std::vector<std::int64_t>> state_shape(OrtSession* session, std::size_t input)
{
    TRY(shape, declared_shape(session, true, input));
    if (shape.size() != 3)
        return fail("decoder state input has " + std::to_string(shape.size()) + " dimensions, expected 3");
    // The state buffers are allocated once from these sizes, so a dimension declared as -1 cannot
    // be used.
    if (shape[0] <= 0 || shape[2] <= 0)
        return fail("decoder state input has no fixed size");
    // The batch is often left open in the graph. A declared [2, -1, 640] becomes [2, 1, 640],
    // which elements() turns into 1280 floats.
    shape[1] = 1;
    return shape;
}

// Every dimension must be fixed by now: a -1 would wrap to a huge count in the cast.
std::size_t elements(std::span<const std::int64_t> shape)
{
    std::size_t count = 1;
    for (const std::int64_t dimension : shape)
        count *= static_cast<std::size_t>(dimension);
    return count;
}

} // namespace

// The decoder-joint's inputs and outputs, made once per model and bound by name once: each
// decoding step only copies the encoder frame in and runs.
struct Decoder {
    // Values in one encoder frame. transcribe() refuses encoder output of another width.
    std::int64_t width = 0;
    std::vector<float> frame;
    // The last token emitted, or the blank before the first one.
    std::int32_t target = 0;
    std::int32_t target_length = 1;
    // The decoder's state after the last emitted token, read by each run.
    std::vector<float> state_1, state_2;
    // One score per vocabulary entry, then one per entry of DURATIONS.
    std::vector<float> logits;
    std::int32_t prednet_length = 0;
    // The state each run proposes. It is copied into state_1 and state_2 only when the run gives a
    // token.
    std::vector<float> next_1, next_2;
    // Tensors over the fields above, holding their addresses. After make_decoder() the vectors
    // must not be resized, nor this struct moved; hence the unique_ptr.
    std::array<Value, 9> values;
    // Declared last so that it is released before the tensors it refers to.
    Owned<OrtIoBinding, release_binding> binding;
};

namespace {

Result<std::unique_ptr<Decoder>> make_decoder(OrtSession* session, std::size_t vocabulary)
{
    auto d = std::make_unique<Decoder>();
    TRY(frame_shape, declared_shape(session, true, 0));
    if (frame_shape.size() != 3 || frame_shape[1] <= 0)
        return fail("decoder input has no fixed size");
    d->width = frame_shape[1];
    TRY(shape_1, state_shape(session, 3));
    TRY(shape_2, state_shape(session, 4));
    TRY(logit_shape, declared_shape(session, false, 0));
    // A vocabulary of 1000 entries needs 1005 scores.
    const auto logit_count = static_cast<std::int64_t>(vocabulary + DURATIONS.size());
    // An open last dimension is accepted here; a fixed one must match exactly, or tokens and
    // durations would be read from the wrong places.
    if (logit_shape.empty() || (logit_shape.back() > 0 && logit_shape.back() != logit_count))
        return fail("the decoder's output does not match the vocabulary");
    // All buffers get their final size before any tensor is made over them, since a later
    // reallocation would leave the tensor pointing at freed memory.
    d->frame.resize(static_cast<std::size_t>(d->width));
    d->state_1.resize(elements(shape_1));
    d->state_2.resize(elements(shape_2));
    d->next_1.resize(d->state_1.size());
    d->next_2.resize(d->state_2.size());
    d->logits.resize(static_cast<std::size_t>(logit_count));
    const std::array<std::int64_t, 3> frame_dims = { 1, d->width, 1 };
    const std::array<std::int64_t, 2> target_dims = { 1, 1 };
    const std::array<std::int64_t, 1> one = { 1 };
    const std::array<std::int64_t, 4> logit_dims = { 1, 1, 1, logit_count };
    constexpr auto FLOAT = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    constexpr auto INT32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    // Inputs in DECODER_JOINT.inputs order, then the outputs in theirs.
    std::array<Result<Value>, 9> made = {
        tensor(std::span(d->frame), frame_dims, FLOAT),
        tensor(std::span(&d->target, 1), target_dims, INT32),
        tensor(std::span(&d->target_length, 1), one, INT32),
        tensor(std::span(d->state_1), shape_1, FLOAT),
        tensor(std::span(d->state_2), shape_2, FLOAT),
        tensor(std::span(d->logits), logit_dims, FLOAT),
        tensor(std::span(&d->prednet_length, 1), one, INT32),
        tensor(std::span(d->next_1), shape_1, FLOAT),
        tensor(std::span(d->next_2), shape_2, FLOAT),
    };
    ORT_TRY(api()->CreateIoBinding(session, &d->binding.value));
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (!made[i])
            return fail(made[i].error());
        d->values[i] = std::move(*made[i]);
        // Indexes 0 to 4 are inputs and 5 to 8 outputs, so i = 6 binds outputs[1],
        // "prednet_lengths".
        if (i < DECODER_JOINT.inputs.size())
            ORT_TRY(api()->BindInput(d->binding.value, DECODER_JOINT.inputs[i], d->values[i].value));
        else
            ORT_TRY(api()->BindOutput(d->binding.value, DECODER_JOINT.outputs[i - DECODER_JOINT.inputs.size()], d->values[i].value));
    }
    return d;
}

} // namespace

// The decoder is declared after the sessions, so its binding is released before the session it was
// made for.
class Model {
public:
    Session encoder;
    Session decoder_joint;
    // Indexed by token id; the last entry is the blank.
    std::vector<std::string> vocabulary;
    std::unique_ptr<Decoder> decoder;
    // One transcription at a time: the decoder's buffers are shared.
    std::mutex busy;
};

namespace {

Result<std::vector<std::string>> read_vocabulary(const std::filesystem::path& path)
{
    TRY(text, sys::read_file(path));
    std::vector<std::string> tokens;
    for (const std::string_view line : text::split_lines(text)) {
        // The id follows the last space, so a token may contain spaces itself.
        const auto space = line.rfind(' ');
        if (line.empty() || space == std::string_view::npos)
            continue;
        const std::string_view token = line.substr(0, space);
        std::size_t id = 0;
        for (const char digit : line.substr(space + 1)) {
            if (digit < '0' || digit > '9')
                return fail("invalid vocabulary line: " + std::string(line));
            id = id * 10 + static_cast<std::size_t>(digit - '0');
            // Checked after every digit, so a long number can neither overflow `id` nor make the
            // resize below ask for huge amounts of memory.
            if (id > 1'000'000)
                return fail("invalid vocabulary line: " + std::string(line));
        }
        // Lines may come in any order. Ids that no line names stay empty strings, and a repeated
        // id keeps its last token.
        if (tokens.size() <= id)
            tokens.resize(id + 1);
        tokens[id] = token;
    }
    // Decoding needs at least one token besides the blank.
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
        // Pieces in angle brackets are markers, not speech, and give no text.
        if (piece.starts_with("<") && piece.ends_with(">"))
            continue;
        // Only marks at the start of a piece become spaces. The text therefore begins with a space
        // when its first piece starts a word.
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
    // This must come first, since api() dereferences the result without checking it.
    if (const auto& loaded = loaded_api(); !loaded)
        return fail(loaded.error());
    auto model = std::make_shared<Model>();
    TRY(vocabulary, read_vocabulary(folder / VOCABULARY));
    model->vocabulary = std::move(vocabulary);
    TRY(encoder, open_session(folder, ENCODER));
    model->encoder = std::move(encoder);
    TRY(decoder_joint, open_session(folder, DECODER_JOINT));
    model->decoder_joint = std::move(decoder_joint);
    // Needs both the open session and the vocabulary, whose size fixes the number of scores.
    TRY(decoder, make_decoder(model->decoder_joint.value, model->vocabulary.size()));
    model->decoder = std::move(decoder);
    return model;
}

// The optional string is accepted but has no effect here.
Result<std::string> transcribe(Model& model, std::span<const float> samples, const std::optional<std::string>&)
{
    const std::lock_guard lock(model.busy);
    // Features [1, mel, frames] and the encoder.
    LogMel features = log_mel(samples);
    // log_mel() gives no frames only for empty input, which is an empty transcript and not an
    // error.
    if (features.frames == 0)
        return std::string();
    std::array<std::int64_t, 1> feature_length = { static_cast<std::int64_t>(features.frames) };
    const std::array<std::int64_t, 3> feature_dims = { 1, static_cast<std::int64_t>(MEL_BINS), feature_length[0] };
    const std::array<std::int64_t, 1> one = { 1 };
    // No copy is made, so `features` must stay alive and unchanged until the encoder has run.
    TRY(audio, tensor(std::span(features.values), feature_dims, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
    TRY(length, tensor(std::span<std::int64_t>(feature_length), one, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64));
    std::array<const OrtValue*, 2> encoder_inputs = { audio.value, length.value };
    // Null entries make onnxruntime allocate the outputs. They then belong to this function, so
    // they are wrapped as soon as the run succeeds.
    std::array<OrtValue*, 2> encoder_outputs = { nullptr, nullptr };
    ORT_TRY(api()->Run(model.encoder.value, nullptr, ENCODER.inputs.data(), encoder_inputs.data(), 2, ENCODER.outputs.data(), 2,
        encoder_outputs.data()));
    Value encoded { };
    encoded.value = encoder_outputs[0];
    Value encoded_lengths { };
    encoded_lengths.value = encoder_outputs[1];
    TRY(shape, shape_of(encoded.value));
    Decoder& d = *model.decoder;
    if (shape.size() != 3 || shape[0] != 1 || shape[1] != d.width)
        return fail("unexpected encoder output shape");
    TRY(lengths, data_of<std::int64_t>(encoded_lengths.value));
    // The encoder reports how many frames are valid, which may be fewer than the tensor holds; the
    // rest is not decoded.
    const std::int64_t frames = std::min<std::int64_t>(shape[2], lengths[0]);
    TRY(encoded_data, data_of<float>(encoded.value));

    // Greedy token-and-duration decoding.
    const std::size_t vocabulary = model.vocabulary.size();
    const std::size_t blank = vocabulary - 1;
    d.target = static_cast<std::int32_t>(blank);
    // Starts each recording afresh, as the buffers still hold the state of the previous one. The
    // other buffers are overwritten before they are read.
    std::fill(d.state_1.begin(), d.state_1.end(), 0.0f);
    std::fill(d.state_2.begin(), d.state_2.end(), 0.0f);
    // Stays valid through the loop, because every run writes its scores into this same buffer.
    const float* logits = d.logits.data();
    std::vector<std::size_t> tokens;
    tokens.reserve(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
    std::int64_t t = 0;
    int emitted_here = 0;
    while (t < frames) {
        // The encoder's output is [1, width, frames], so one frame's values lie shape[2] apart,
        // even when fewer frames are valid. With shape[2] = 100 and t = 7, value i = 2 is at 207.
        for (std::int64_t i = 0; i < d.width; ++i)
            d.frame[static_cast<std::size_t>(i)] = encoded_data[i * shape[2] + t];
        ORT_TRY(api()->RunWithBinding(model.decoder_joint.value, nullptr, d.binding.value));
        const std::size_t token = static_cast<std::size_t>(std::max_element(logits, logits + vocabulary) - logits);
        const std::size_t duration_index = static_cast<std::size_t>(
            std::max_element(logits + vocabulary, logits + vocabulary + DURATIONS.size()) - (logits + vocabulary));
        int duration = DURATIONS[duration_index];
        // After a blank, the target and state stay as they were, so the next frame is judged from
        // the last real token.
        if (token != blank) {
            tokens.push_back(token);
            d.target = static_cast<std::int32_t>(token);
            std::copy(d.next_1.begin(), d.next_1.end(), d.state_1.begin());
            std::copy(d.next_2.begin(), d.next_2.end(), d.state_2.begin());
            ++emitted_here;
        }
        // A blank never stays on its frame, and no frame gives tokens without end.
        if (token == blank && duration == 0)
            duration = 1;
        // Duration 0 keeps the same frame for another token. The tenth such token in a row moves
        // on by one frame, so the loop always ends.
        if (duration == 0 && emitted_here >= MAX_TOKENS_PER_FRAME)
            duration = 1;
        if (duration > 0) {
            // From frame 5 a duration of 3 goes to frame 8, skipping two. The step may pass
            // `frames`, which simply ends the loop.
            t += duration;
            emitted_here = 0;
        }
    }
    return detokenize(model.vocabulary, tokens);
}

#else

// Empty, so that both functions keep their signatures in builds without onnxruntime and callers
// get an error at run time instead of a failed link.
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
