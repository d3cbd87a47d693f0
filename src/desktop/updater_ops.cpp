// The updater's operations for the page; network and disk work runs on the blocking pool.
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

} // namespace

void DesktopApp::run_updater_operation(const std::string& operation, const Json& arguments,
    dispatch::ChannelOpener open_channel, std::function<void(Result<Json>)> send)
{
    const auto timeout = check_timeout(arguments);
    if (operation == "check") {
        runtime().spawn_blocking([this, timeout, send = std::move(send)] {
            auto found = plugins::check_for_update(plugins::builtin_updater_settings(), shell::VERSION, timeout);
            if (!found) {
                send(fail(found.error()));
                return;
            }
            if (!*found) {
                send(Json(nullptr));
                return;
            }
            // The download installs the update the page was shown, even if the manifest moves on.
            const Json info = plugins::update_info(**found);
            {
                std::lock_guard lock(m_update_mutex);
                m_checked_update = std::move(**found);
            }
            send(info);
        });
        return;
    }
    if (operation == "install") {
        runtime().spawn_blocking([this, send = std::move(send)] {
            std::lock_guard lock(m_update_mutex);
            if (!m_downloaded_update) {
                send(fail("No downloaded update to install"));
                return;
            }
            auto installed = plugins::install_update(*m_downloaded_update, plugins::executable_path());
            if (installed)
                m_downloaded_update.reset();
            send(installed ? Result<Json>(Json(nullptr)) : Result<Json>(fail(installed.error())));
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
    runtime().spawn_blocking([this, install, timeout, channel, send = std::move(send)] {
        const auto settings = plugins::builtin_updater_settings();
        std::optional<plugins::UpdateManifest> checked;
        {
            std::lock_guard lock(m_update_mutex);
            checked = m_checked_update;
        }
        if (!checked) {
            auto found = plugins::check_for_update(settings, shell::VERSION, timeout);
            if (!found) {
                send(fail(found.error()));
                return;
            }
            if (!*found) {
                send(fail("No update is available"));
                return;
            }
            checked = std::move(*found);
        }
        plugins::DownloadProgress progress;
        if (channel) {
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
        }
        auto downloaded = plugins::download_update(settings, *checked, progress);
        if (!downloaded) {
            send(fail(downloaded.error()));
            return;
        }
        if (install) {
            auto installed = plugins::install_update(*downloaded, plugins::executable_path());
            send(installed ? Result<Json>(Json(nullptr)) : Result<Json>(fail(installed.error())));
            return;
        }
        std::lock_guard lock(m_update_mutex);
        m_downloaded_update = std::move(*downloaded);
        send(Json(nullptr));
    });
}

} // namespace desktop
