// The updater's operations for the page; network and disk work runs on the blocking pool.
#include "desktop/operations.h"

#include "desktop/desktop_app.h"

#include "plugins/process.h"
#include "plugins/updater.h"
#include "shell/runtime.h"

namespace desktop {

namespace {

constexpr auto DEFAULT_CHECK_TIMEOUT = std::chrono::seconds(30);

std::chrono::milliseconds check_timeout(const Json& arguments)
{
    if (arguments.is_object() && arguments.contains("timeout") && arguments["timeout"].is_number()) {
        const double value = arguments["timeout"].get<double>();
        if (value > 0 && value < 24.0 * 3600 * 1000)
            return std::chrono::milliseconds(static_cast<long long>(value));
    }
    return DEFAULT_CHECK_TIMEOUT;
}

// Started/Progress/Finished on the page's channel, when it gave one.
plugins::DownloadProgress channel_progress(const shell::ChannelPtr& channel)
{
    plugins::DownloadProgress progress;
    if (!channel)
        return progress;
    progress.started = [channel](std::optional<std::uint64_t> length) {
        Json data = Json::object();
        if (length)
            data["contentLength"] = *length;
        channel->send_json(Json { { "event", "Started" }, { "data", data } });
    };
    progress.chunk = [channel](std::uint64_t length) {
        channel->send_json(Json { { "event", "Progress" }, { "data", { { "chunkLength", length } } } });
    };
    progress.finished = [channel] { channel->send_json(Json { { "event", "Finished" } }); };
    return progress;
}

// Checks the update service; a newer update found is kept for the download step.
Result<std::optional<plugins::UpdateManifest>> check_and_keep_update(plugins::UpdaterState& state,
    std::chrono::milliseconds timeout)
{
    TRY(found, plugins::check_for_update(plugins::builtin_updater_settings(), shell::VERSION, timeout));
    // The download installs the update the page was shown, even if the manifest moves on.
    if (found) {
        std::lock_guard lock(state.mutex);
        state.checked = *found;
    }
    return found;
}

} // namespace

void run_updater_operation(shell::Runtime& runtime, std::shared_ptr<plugins::UpdaterState> state,
    const std::string& operation, const Json& arguments, shell::ChannelOpener open_channel,
    std::function<void(Result<Json>)> send)
{
    const auto timeout = check_timeout(arguments);
    if (operation == "check") {
        runtime.spawn_blocking([state, timeout, send = std::move(send)] {
            auto found = check_and_keep_update(*state, timeout);
            if (!found)
                send(fail(found.error()));
            else
                send(*found ? plugins::update_info(**found) : Json(nullptr));
        });
        return;
    }
    if (operation == "install") {
        runtime.spawn_blocking([state, send = std::move(send)] {
            std::optional<plugins::VerifiedUpdate> update;
            {
                std::lock_guard lock(state->mutex);
                update.swap(state->downloaded);
            }
            if (!update) {
                send(fail("No downloaded update to install"));
                return;
            }
            auto installed = plugins::install_update(*update, plugins::executable_path());
            if (!installed) {
                // Kept for another try, unless a newer download took its place meanwhile.
                std::lock_guard lock(state->mutex);
                if (!state->downloaded)
                    state->downloaded = std::move(update);
            }
            send(null_or_error(installed));
        });
        return;
    }
    if (operation != "download" && operation != "download_and_install") {
        send(fail("shell:updater." + operation + " is not available in this shell"));
        return;
    }
    shell::ChannelPtr channel;
    if (arguments.is_object() && arguments.contains("onEvent") && open_channel)
        channel = open_channel(arguments["onEvent"]);
    const bool install = operation == "download_and_install";
    runtime.spawn_blocking([state, install, timeout, channel, send = std::move(send)] {
        std::optional<plugins::UpdateManifest> update;
        {
            std::lock_guard lock(state->mutex);
            update = state->checked;
        }
        if (!update) {
            auto found = check_and_keep_update(*state, timeout);
            if (!found || !*found) {
                send(fail(found ? "No update is available" : found.error()));
                return;
            }
            update = std::move(*found);
        }
        auto downloaded = plugins::download_update(plugins::builtin_updater_settings(), *update, channel_progress(channel));
        if (!downloaded) {
            send(fail(downloaded.error()));
            return;
        }
        if (install) {
            send(null_or_error(plugins::install_update(*downloaded, plugins::executable_path())));
            return;
        }
        std::lock_guard lock(state->mutex);
        state->downloaded = std::move(*downloaded);
        send(Json(nullptr));
    });
}

} // namespace desktop
