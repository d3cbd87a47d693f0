// The shell's own operations for the page: one sorted table {name, handler}, a row for every name
// of the permission set, handlers grouped by family (window, web view, application, clipboard,
// dialog, opener, drag, process, global shortcuts, updater), each family in a file of its own.
#pragma once

#include "core/channel.h"
#include "core/json.h"
#include "core/result.h"
#include "desktop/views.h"
#include "plugins/updater.h"
#include "shell/invoke.h"
#include "shell/page_protocol.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace shell {
class Runtime;
}

namespace desktop {

// The page's answer to an operation that returns nothing: null, or the error text.
inline Result<Json> null_or_error(const Result<void>& result)
{
    return result ? Result<Json>(Json(nullptr)) : Result<Json>(fail(result.error()));
}

// {width, height} and {x, y} as the page reads them.
inline Json window_size(int width, int height)
{
    return Json { { "width", width }, { "height", height } };
}

inline Json window_position(int x, int y)
{
    return Json { { "x", x }, { "y", y } };
}

struct ShortcutPortal;

// One global shortcut the page registered on X11: a passive grab of its key on the root window.
struct ShortcutGrab {
    std::string shortcut;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    ChannelPtr channel;
    // Between its press and its release: the key's auto-repeat presses are dropped.
    bool held = false;
};

// The global shortcuts, by their text; GUI thread only.
struct Shortcuts {
    Shortcuts() = default;
    Shortcuts(const Shortcuts&) = delete;
    Shortcuts& operator=(const Shortcuts&) = delete;
    // Takes our filter off the root window: it points here.
    ~Shortcuts();

    std::map<std::string, ShortcutGrab> grabs;
    // Our filter sees the root window's key events.
    bool filtering = false;
    // The portal's session in a Wayland session, made on first use.
    std::shared_ptr<ShortcutPortal> portal;
};

// What the shell's operations keep between calls.
struct OperationsState {
    std::shared_ptr<plugins::UpdaterState> updater = std::make_shared<plugins::UpdaterState>();
    Shortcuts shortcuts;
};

// One call of a shell operation, after the permission set let it through.
struct ShellCall {
    Views& views;
    View& view;
    OperationsState& state;
    shell::Runtime& runtime;
    const std::string& command; // "shell:<family>.<operation>"
    std::string operation; // after the family's dot
    const Json& arguments;
    shell::ChannelOpener open_channel;
    std::function<void(Result<Json>)> send;
};

struct ShellOperation {
    std::string_view name;
    void (*handler)(ShellCall& call);
};

// Checks the call against the permission set and runs its row; the answer goes to `send`.
void run_shell_operation(Views& views, View& view, OperationsState& state, shell::Runtime& runtime,
    shell::PageCall call, shell::ChannelOpener open_channel, std::function<void(Result<Json>)> send);

// The families, GUI thread only.
// The window family: one function per operation, given the view's own window as it stands at
// the call (window_ops.cpp); `views` for the list.
struct WindowCall;
using WindowOperation = Result<Json> (*)(const WindowCall& call);
Result<Json> run_window_operation(const Views& views, View& view, const Json& arguments, WindowOperation operation);

namespace window_ops {

Result<Json> available_monitors(const WindowCall& call);
Result<Json> close(const WindowCall& call);
Result<Json> current_monitor(const WindowCall& call);
Result<Json> cursor_position(const WindowCall& call);
Result<Json> inner_position(const WindowCall& call);
Result<Json> inner_size(const WindowCall& call);
Result<Json> is_always_on_top(const WindowCall& call);
Result<Json> is_closable(const WindowCall& call);
Result<Json> is_decorated(const WindowCall& call);
Result<Json> is_enabled(const WindowCall& call);
Result<Json> is_focused(const WindowCall& call);
Result<Json> is_fullscreen(const WindowCall& call);
Result<Json> is_maximizable(const WindowCall& call);
Result<Json> is_maximized(const WindowCall& call);
Result<Json> is_minimizable(const WindowCall& call);
Result<Json> is_minimized(const WindowCall& call);
Result<Json> is_resizable(const WindowCall& call);
Result<Json> is_visible(const WindowCall& call);
Result<Json> list(const WindowCall& call);
Result<Json> minimize(const WindowCall& call);
Result<Json> monitor_from_point(const WindowCall& call);
Result<Json> outer_position(const WindowCall& call);
Result<Json> outer_size(const WindowCall& call);
Result<Json> primary_monitor(const WindowCall& call);
Result<Json> scale_factor(const WindowCall& call);
Result<Json> set_decorations(const WindowCall& call);
Result<Json> set_fullscreen(const WindowCall& call);
Result<Json> start_dragging(const WindowCall& call);
Result<Json> theme(const WindowCall& call);
Result<Json> title(const WindowCall& call);
Result<Json> toggle_maximize(const WindowCall& call);

} // namespace window_ops

// Child web views for remote content over the view's page. The operations on one child find it
// by its label first; a null operation is one this shell does not have.
using ChildOperation = Result<Json> (*)(ChildView& child, const Json& arguments);
Result<Json> run_child_operation(Views& views, const Json& arguments, ChildOperation operation, std::string_view command);

namespace webview_ops {

Result<Json> close(ChildView& child, const Json& arguments);
Result<Json> create(Views& views, View& view, const Json& arguments);
Result<Json> list(Views& views, View& view, const Json& arguments);
Result<Json> position(ChildView& child, const Json& arguments);
Result<Json> set_position(ChildView& child, const Json& arguments);
Result<Json> set_size(ChildView& child, const Json& arguments);
Result<Json> size(ChildView& child, const Json& arguments);

} // namespace webview_ops

// The text of the clipboard or the primary selection ({selection: "clipboard" | "primary"}),
// empty when there is none; the text goes to `send`.
void read_clipboard_text(View& view, const Json& arguments, std::function<void(Result<Json>)> send);
// The file picker, modal over the view's window; the choice goes to `send`.
void open_dialog(View& view, const Json& arguments, std::function<void(Result<Json>)> send);
// The system's browser for an address the permission set allows, and the file manager.
Result<Json> open_url(const Json& arguments);
Result<Json> reveal_item(const Json& arguments);
// A drag of files out of the view, from its last button press.
Result<Json> start_file_drag(View& view, const Json& arguments);
// Register, unregister and is_supported; the answer goes to `send`, after the desktop's where the
// portal binds the shortcuts.
void run_shortcut_operation(Shortcuts& shortcuts, const std::string& operation, const Json& arguments,
    const shell::ChannelOpener& open_channel, std::function<void(Result<Json>)> send);

// The updater family: network and disk work runs on the blocking pool, the answer goes to `send`.
void run_updater_operation(shell::Runtime& runtime, std::shared_ptr<plugins::UpdaterState> state,
    const std::string& operation, const Json& arguments, shell::ChannelOpener open_channel,
    std::function<void(Result<Json>)> send);

} // namespace desktop
