// The application handle: what the back end asks of the window shell, whichever shell runs it.
#pragma once

#include "core/channel.h"
#include "core/json.h"
#include "core/product.h"
#include "core/screen.h"
#include "core/result.h"
#include "shell/state_registry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {
struct Workbench;
}

namespace shell {

class Runtime;

using Channel = ::Channel;
using ChannelPtr = ::ChannelPtr;

using Monitor = ::screen::Monitor;
using OverlayWindow = ::screen::OverlayWindow;

class App {
public:
    App();
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    StateRegistry& states() { return m_states; }
    template <class T>
    T& state() { return m_states.get<T>(); }
    Runtime& runtime() { return *m_runtime; }

    // The workbench, set once right after the state objects are registered.
    void set_workbench(std::shared_ptr<workbench::Workbench> bench) { m_workbench = std::move(bench); }
    bool has_workbench() const { return m_workbench != nullptr; }
    workbench::Workbench& workbench() { return *m_workbench; }

    virtual Result<std::filesystem::path> app_data_dir() = 0;
    // Read-only files shipped with the program (built-in skills).
    virtual std::filesystem::path resource_dir() = 0;

    // Broadcast to every local window; may be called from any thread. Fails, with a text for
    // the user, only when the event cannot be handed to the shell (no window is open to show it).
    virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
    // Runs `work` on the GUI thread (the only thread that touches windows).
    virtual void post_to_gui(std::function<void()> work) = 0;

    virtual std::vector<std::string> webview_labels() = 0;
    virtual Result<void> eval_webview(const std::string& label, const std::string& script) = 0;
    virtual Result<void> show_window(const std::string& label) = 0;
    virtual Result<void> focus_window(const std::string& label) = 0;

    // The monitors in the shell's order, and the primary one (none when the shell knows none).
    // Any thread but the GUI thread.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    // Labels of every window and web view; any thread.
    virtual std::vector<std::string> window_labels() = 0;
    // GUI thread only.
    virtual Result<void> create_overlay_window(const OverlayWindow& window) = 0;
    // An unknown label is no error.
    virtual void close_window(const std::string& label) = 0;
    // Returns once the display server has handled every request made so far.
    virtual void sync_display() = 0;

    // Shows a folder in the system's file manager; the opener is started and reaped, never waited for.
    virtual Result<void> open_folder(const std::filesystem::path& folder);

private:
    StateRegistry m_states;
    std::unique_ptr<Runtime> m_runtime;
    std::shared_ptr<workbench::Workbench> m_workbench;
};

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; never created here.
Result<std::filesystem::path> default_app_data_dir();

inline constexpr std::string_view IDENTIFIER = product::IDENTIFIER;
inline constexpr std::string_view PRODUCT_NAME = product::NAME;
inline constexpr std::string_view VERSION = product::VERSION;

} // namespace shell
