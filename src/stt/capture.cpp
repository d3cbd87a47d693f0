// Capture through PortAudio. PortAudio is initialised once and never terminated, since
// terminating it while another thread lists devices would pull the host out from under it.
#include "stt/capture.h"

#include "core/logging.h"
#include "sys/library.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace stt {

namespace {

// How often the waiting capture thread looks at the stream: PortAudio has no error callback.
constexpr auto STREAM_POLL = std::chrono::milliseconds(100);

void log_line(const std::string& line)
{
    logging::write_line(line);
}

void drop_alsa_message(const char*, int, const char*, int, const char*, ...) { }
void drop_jack_message(const char*) { }

// PortAudio's start tries every device name of the ALSA configuration and the JACK server, and
// both libraries print each failed try to standard error: some sixty lines on a machine without
// a sound card or a JACK server, however the recording goes. What fails for us comes back as
// PortAudio's results, so their printing is switched off first, in the copies PortAudio loaded.
void quiet_audio_probes()
{
    if (auto set = sys::library_symbol("libasound.so.2", "snd_lib_error_set_handler"))
        reinterpret_cast<int (*)(decltype(&drop_alsa_message))>(*set)(drop_alsa_message);
    for (const char* setter : { "jack_set_error_function", "jack_set_info_function" })
        if (auto set = sys::library_symbol("libjack.so.0", setter))
            reinterpret_cast<void (*)(decltype(&drop_jack_message))>(*set)(drop_jack_message);
}

PaError initialise()
{
    static std::once_flag once;
    static PaError result = paNoError;
    std::call_once(once, [] {
        quiet_audio_probes();
        result = Pa_Initialize();
    });
    return result;
}

// The ALSA host when PortAudio has one, else its default host.
PaHostApiIndex host()
{
    const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    return alsa >= 0 ? alsa : Pa_GetDefaultHostApi();
}

struct InputDevice {
    PaDeviceIndex index;
    const PaDeviceInfo* info;
};

Result<std::vector<InputDevice>> input_devices()
{
    if (const PaError error = initialise(); error != paNoError)
        return fail(Pa_GetErrorText(error));
    const PaHostApiIndex api = host();
    const PaHostApiInfo* api_info = Pa_GetHostApiInfo(api);
    if (api < 0 || !api_info)
        return fail(api < 0 ? Pa_GetErrorText(api) : "no audio host");
    std::vector<InputDevice> devices;
    for (int i = 0; i < api_info->deviceCount; ++i) {
        const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (info && info->maxInputChannels > 0)
            devices.push_back({ index, info });
    }
    return devices;
}

std::optional<InputDevice> choose_device(const std::optional<std::string>& device_name)
{
    auto devices = input_devices();
    if (device_name && devices) {
        for (const InputDevice& device : *devices)
            if (device.info->name && std::string_view(device.info->name).find(*device_name) != std::string_view::npos)
                return device;
    }
    if (initialise() != paNoError)
        return std::nullopt;
    const PaHostApiInfo* api_info = Pa_GetHostApiInfo(host());
    if (!api_info || api_info->defaultInputDevice == paNoDevice)
        return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(api_info->defaultInputDevice);
    if (!info || info->maxInputChannels <= 0)
        return std::nullopt;
    return InputDevice { api_info->defaultInputDevice, info };
}

struct CallbackContext {
    std::shared_ptr<RecordingData> data;
    std::shared_ptr<Level> level;
    unsigned channels;
};

int on_audio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
    PaStreamCallbackFlags, void* user)
{
    auto* context = static_cast<CallbackContext*>(user);
    if (input)
        deliver_buffer(*context->data, *context->level,
            std::span(static_cast<const float*>(input), frames * context->channels), context->channels);
    return paContinue;
}

} // namespace

Result<std::vector<std::string>> list_input_devices()
{
    TRY(devices, input_devices());
    std::vector<std::string> names;
    for (const InputDevice& device : devices)
        if (device.info->name)
            names.emplace_back(device.info->name);
    return names;
}

void record_audio(std::shared_ptr<RecordingData> data, std::shared_ptr<StopChannel> stop,
    std::optional<std::string> device_name, std::shared_ptr<Level> level)
{
    const auto device = choose_device(device_name);
    if (!device) {
        log_line("STT: no input device");
        return;
    }
    // Plug devices report up to 128 channels; voice needs at most two.
    const int channels = std::min(device->info->maxInputChannels, 2);
    const double rate = device->info->defaultSampleRate;
    if (channels <= 0 || rate <= 0) {
        log_line("STT: config error: the device reports no input format");
        return;
    }
    {
        std::lock_guard lock(data->mutex);
        data->sample_rate = static_cast<std::uint32_t>(rate);
    }
    CallbackContext context { data, level, static_cast<unsigned>(channels) };
    PaStreamParameters parameters {};
    parameters.device = device->index;
    parameters.channelCount = channels;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = device->info->defaultLowInputLatency;
    PaStream* stream = nullptr;
    if (const PaError error = Pa_OpenStream(&stream, &parameters, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag,
            on_audio, &context);
        error != paNoError) {
        log_line(std::string("STT: build stream error: ") + Pa_GetErrorText(error));
        return;
    }
    if (const PaError error = Pa_StartStream(stream); error != paNoError) {
        log_line(std::string("STT: play error: ") + Pa_GetErrorText(error));
        Pa_CloseStream(stream);
        return;
    }
    bool reported = false;
    while (!stop->wait_for(STREAM_POLL)) {
        const PaError active = Pa_IsStreamActive(stream);
        if (active != 1 && !reported) {
            reported = true;
            log_line(std::string("STT stream error: ") + (active < 0 ? Pa_GetErrorText(active) : "the stream stopped"));
        }
    }
    Pa_CloseStream(stream);
}

} // namespace stt
