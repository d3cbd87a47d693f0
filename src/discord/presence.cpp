// The presence thread: connect, set the activity, refresh it every minute, and retry every
// half minute while the Discord client is away.
#include "discord/presence.h"

#include "core/text.h"
#include "discord/settings.h"
#include "sys/thread.h"

#include <cstdio>
#include <optional>
#include <thread>

#ifndef BRAMBLEYARD_DISCORD_BUILTIN_CLIENT_ID
#define BRAMBLEYARD_DISCORD_BUILTIN_CLIENT_ID ""
#endif

namespace discord_rpc {

namespace {

constexpr std::chrono::seconds RETRY_PAUSE { 30 };
constexpr std::chrono::seconds REFRESH_PAUSE { 60 };
constexpr std::string_view PRODUCT_LINE = "vibecoding with brambleyard";
constexpr std::string_view DEFAULT_LARGE_IMAGE = "brambleyard";

void write_stderr_line(std::string_view line)
{
    std::string whole(line);
    for (char& c : whole) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

Result<Connection> connect_and_show(const std::string& client_id, std::int64_t start, const PresenceHooks& hooks)
{
    TRY(connection, connect(client_id, hooks.reply_timeout));
    TRY_VOID(set_activity(connection, activity(start)));
    return connection;
}

} // namespace

PresenceHooks system_hooks()
{
    PresenceHooks hooks;
    hooks.unix_seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    hooks.wait = [](std::chrono::seconds pause) {
        std::this_thread::sleep_for(pause);
        return true;
    };
    hooks.log = write_stderr_line;
    return hooks;
}

Activity activity(std::int64_t start)
{
    const auto setting = lookup_setting(LARGE_IMAGE_KEY);
    std::string large_image(setting ? text::trim(*setting) : std::string_view());
    if (large_image.empty())
        large_image = DEFAULT_LARGE_IMAGE;
    return Activity {
        .name = std::string(PRODUCT_LINE),
        .details = std::string(PRODUCT_LINE),
        .state = "Desktop workflow",
        .start = start,
        .large_image = std::move(large_image),
        .large_text = std::string(DEFAULT_LARGE_IMAGE),
    };
}

void run_presence(const std::string& client_id, const PresenceHooks& hooks)
{
    const std::int64_t start = hooks.unix_seconds();
    for (;;) {
        auto connected = connect_and_show(client_id, start, hooks);
        if (!connected) {
            hooks.log("Discord RPC unavailable: " + connected.error());
            if (!hooks.wait(RETRY_PAUSE))
                return;
            continue;
        }
        Connection connection = std::move(*connected);
        // A failed refresh goes straight back to connecting, which reports its own failure.
        for (;;) {
            if (!hooks.wait(REFRESH_PAUSE))
                return;
            if (!set_activity(connection, activity(start)))
                break;
        }
        close(connection);
    }
}

void run_presence(const std::string& client_id)
{
    const PresenceHooks hooks = system_hooks();
    run_presence(client_id, hooks);
    // The system hooks never end the loop.
    std::abort();
}

Result<void> start()
{
    std::string client_id = resolve_client_id(BRAMBLEYARD_DISCORD_BUILTIN_CLIENT_ID);
    if (client_id.empty())
        return {};
    return sys::start_detached([id = std::move(client_id)] { run_presence(id); });
}

} // namespace discord_rpc
