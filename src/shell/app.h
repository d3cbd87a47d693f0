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

class App : public screen::OverlayHost {
public:
    App();
    ~App() override;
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
    virtual std::vector<std::string> webview_labels() = 0;
    virtual Result<void> eval_webview(const std::string& label, const std::string& script) = 0;
    virtual Result<void> show_window(const std::string& label) = 0;
    virtual Result<void> focus_window(const std::string& label) = 0;

    // The overlay windows over the screen: see screen::OverlayHost.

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
