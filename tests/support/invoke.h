// Calls a command through the real dispatcher and waits for its one answer.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "dispatch/dispatch.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/send_window.h"
#include "startup/run.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Registers every state object and builds the workbench on `app`, as start-up does.
struct Installed {
    explicit Installed(shell::App& app)
    {
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
    }
};

// A channel that keeps what was sent, for assertions; with a window, bytes are flow-controlled.
class RecordingChannel final : public Channel {
public:
    RecordingChannel() = default;
    explicit RecordingChannel(std::size_t window_bytes)
        : window(std::make_shared<shell::SendWindow>(window_bytes))
    {
    }

    bool send_bytes(std::string_view bytes) override
    {
        if (window)
            window->sent(bytes.size());
        std::lock_guard lock(mutex);
        messages.emplace_back(bytes);
        return true;
    }
    bool wait_for_room(std::chrono::milliseconds timeout) override
    {
        return !window || window->wait_for_room(timeout);
    }
    bool send_json(const Json& value) override
    {
        std::lock_guard lock(mutex);
        messages.push_back(value.dump());
        return true;
    }
    std::string joined()
    {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& message : messages)
            all += message;
        return all;
    }

    std::shared_ptr<shell::SendWindow> window;
    std::mutex mutex; // guards messages
    std::vector<std::string> messages;
};

// Channel references in test calls are {"channel": N}; every N opens `channel`. Calls come from
// the window `window`.
inline Result<Json> invoke(shell::App& app, const std::string& command, Json arguments = Json::object(),
    std::shared_ptr<RecordingChannel> channel = nullptr, std::string window = "main")
{
    // Shared with the command: one that answers after the deadline still has somewhere to write.
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    dispatch::Invoke call;
    call.command = command;
    call.arguments = std::move(arguments);
    call.window = std::move(window);
    call.open_channel = [channel](const Json& reference) -> ChannelPtr {
        if (channel && reference.is_object() && reference.contains("channel"))
            return channel;
        return nullptr;
    };
    call.respond = [answer](Result<Json> result) { answer->set_value(std::move(result)); };
    if (!dispatch::dispatch(app, std::move(call)))
        return fail(dispatch::command_not_found(command));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return fail("test: no answer within 30 seconds");
    return future.get();
}

// The answer's value, or a marked text holding the error, for one-line comparisons.
inline Json value_of(const Result<Json>& answer)
{
    return answer ? *answer : Json("error: " + answer.error());
}

// The answer's error text, or a marked text holding the value.
inline std::string error_of(const Result<Json>& answer)
{
    return answer ? "no error, value " + answer->dump() : answer.error();
}
