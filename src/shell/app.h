// The application handle: what the back end asks of the window shell, whichever shell runs it.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/state_registry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class Runtime;

// A per-call channel created by the page; messages arrive in the order they were sent.
class Channel {
public:
    virtual ~Channel() = default;
    // One raw-bytes message. Returns false once the receiving side is gone.
    virtual bool send_bytes(std::string_view bytes) = 0;
    virtual bool send_json(const Json& value) = 0;
};
using ChannelPtr = std::shared_ptr<Channel>;

// A monitor as the shell lists it: position and size in physical pixels.
struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    double scale = 1;
    bool primary = false;
};

// A window of our own page without frame, kept above the others and out of the task bar, with
// a transparent background so the screen shows through; it takes the pointer and the keys.
struct OverlayWindow {
    std::string label;
    // Path and query of our page, "/?...".
    std::string page;
    std::string title;
    // Logical units.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Runs on the GUI thread when the window went away other than through close_window.
    std::function<void()> on_closed_elsewhere;
};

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

    virtual Result<std::filesystem::path> app_data_dir() = 0;
    // Read-only files shipped with the program (built-in skills).
    virtual std::filesystem::path resource_dir() = 0;

    // Broadcast to every local window; may be called from any thread.
    virtual void emit(std::string_view event, const Json& payload) = 0;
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
};

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; never created here.
Result<std::filesystem::path> default_app_data_dir();

inline constexpr std::string_view IDENTIFIER = "com.tq.brambleyard-desktop";
inline constexpr std::string_view PRODUCT_NAME = "BrambleYard";
// The product version: the updater compares against it and the page shows it.
inline constexpr std::string_view VERSION = "1.0.1";

} // namespace shell
