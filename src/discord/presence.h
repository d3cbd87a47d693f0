// Discord rich presence: a thread that keeps the application's activity shown in the local
// Discord client, reconnecting for as long as the process runs.
#pragma once

#include "discord/ipc.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace discord_rpc {

// The clock, the pauses and the report line, so the loop can be driven without waiting.
struct PresenceHooks {
    std::function<std::int64_t()> unix_seconds;
    // Pauses for the duration; false ends the loop (only tests stop it).
    std::function<bool(std::chrono::seconds)> wait;
    // Receives one whole line without its newline.
    std::function<void(std::string_view)> log;
    std::chrono::milliseconds reply_timeout { 10'000 };
};

// The system clock, real sleeps and standard error.
PresenceHooks system_hooks();

// Resolves the client id and, when there is one, starts the detached presence thread; fails only
// when the thread cannot start.
Result<void> start();

// The presence thread's body; never returns.
[[noreturn]] void run_presence(const std::string& client_id);

// The loop of run_presence, returning when hooks.wait says so.
void run_presence(const std::string& client_id, const PresenceHooks& hooks);

// Reads the large-image setting anew on each call.
Activity activity(std::int64_t start);

} // namespace discord_rpc
