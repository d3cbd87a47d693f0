// The table of the shell's operations and the handlers that adapt each family to it; the
// families live in files of their own.
#include "desktop/operations.h"

#include "core/named_table.h"
#include "core/product.h"
#include "plugins/permissions.h"
#include "plugins/process.h"

#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace desktop {

namespace {

// A row of the window family.
template <Result<Json> (*Operation)(const WindowCall&)>
void window_row(ShellCall& call)
{
    call.send(run_window_operation(call.views, call.view, call.arguments, Operation));
}

// A row of the web-view family that acts on the calling view.
template <Result<Json> (*Operation)(Views&, View&, const Json&)>
void webview_row(ShellCall& call)
{
    call.send(Operation(call.views, call.view, call.arguments));
}

// A row of the web-view family that acts on one child view, named by the call's label.
template <ChildOperation Operation>
void child_row(ShellCall& call)
{
    call.send(run_child_operation(call.views, call.arguments, Operation, call.command));
}

void app_version(ShellCall& call) { call.send(Json(product::VERSION)); }
void app_name(ShellCall& call) { call.send(Json(product::NAME)); }
void app_identifier(ShellCall& call) { call.send(Json(product::IDENTIFIER)); }

void clipboard_read_text(ShellCall& call)
{
    read_clipboard_text(call.view, call.arguments, std::move(call.send));
}

void dialog_open(ShellCall& call)
{
    open_dialog(call.view, call.arguments, std::move(call.send));
}

void drag_start(ShellCall& call)
{
    call.send(start_file_drag(call.view, call.arguments));
}

void opener_open_url(ShellCall& call)
{
    call.send(open_url(call.arguments));
}

void opener_reveal_item(ShellCall& call)
{
    call.send(reveal_item(call.arguments));
}

void process_relaunch(ShellCall& call)
{
    // Returns only when the exec failed.
    call.send(fail(plugins::relaunch().error()));
}

void process_exit(ShellCall& call)
{
    const Json& arguments = call.arguments;
    const int code = arguments.is_object() && arguments.value("code", Json()).is_number_integer()
        ? arguments["code"].get<int>()
        : 0;
    std::fflush(nullptr);
    std::_Exit(code);
}

void shortcut_operation(ShellCall& call)
{
    run_shortcut_operation(call.state.shortcuts, call.operation, call.arguments, call.open_channel, std::move(call.send));
}

void updater_operation(ShellCall& call)
{
    run_updater_operation(call.runtime, call.state.updater, call.operation, call.arguments,
        std::move(call.open_channel), std::move(call.send));
}

// A name the permission set grants that this shell does not offer.
void not_available(ShellCall& call)
{
    call.send(fail(call.command + " is not available in this shell"));
}

constexpr auto OPERATIONS = std::to_array<ShellOperation>({
    { "shell:app.bundle_type", not_available },
    { "shell:app.identifier", app_identifier },
    { "shell:app.name", app_name },
    { "shell:app.register_listener", not_available },
    { "shell:app.remove_listener", not_available },
    { "shell:app.shell_version", not_available },
    { "shell:app.supports_multiple_windows", not_available },
    { "shell:app.version", app_version },
    { "shell:clipboard.read_text", clipboard_read_text },
    { "shell:deep_link.get_current", not_available },
    { "shell:dialog.open", dialog_open },
    { "shell:drag.start_drag", drag_start },
    { "shell:event.emit", not_available },
    { "shell:event.emit_to", not_available },
    { "shell:event.listen", not_available },
    { "shell:event.unlisten", not_available },
    { "shell:global_shortcut.is_supported", shortcut_operation },
    { "shell:global_shortcut.register", shortcut_operation },
    { "shell:global_shortcut.unregister", shortcut_operation },
    { "shell:image.from_bytes", not_available },
    { "shell:image.from_path", not_available },
    { "shell:image.new", not_available },
    { "shell:image.rgba", not_available },
    { "shell:image.size", not_available },
    { "shell:menu.append", not_available },
    { "shell:menu.create_default", not_available },
    { "shell:menu.get", not_available },
    { "shell:menu.insert", not_available },
    { "shell:menu.is_checked", not_available },
    { "shell:menu.is_enabled", not_available },
    { "shell:menu.items", not_available },
    { "shell:menu.new", not_available },
    { "shell:menu.popup", not_available },
    { "shell:menu.prepend", not_available },
    { "shell:menu.remove", not_available },
    { "shell:menu.remove_at", not_available },
    { "shell:menu.set_accelerator", not_available },
    { "shell:menu.set_as_app_menu", not_available },
    { "shell:menu.set_as_help_menu", not_available },
    { "shell:menu.set_as_window_menu", not_available },
    { "shell:menu.set_as_windows_menu", not_available },
    { "shell:menu.set_checked", not_available },
    { "shell:menu.set_enabled", not_available },
    { "shell:menu.set_icon", not_available },
    { "shell:menu.set_text", not_available },
    { "shell:menu.text", not_available },
    { "shell:opener.open_url", opener_open_url },
    { "shell:opener.reveal_item_in_dir", opener_reveal_item },
    { "shell:path.basename", not_available },
    { "shell:path.dirname", not_available },
    { "shell:path.extname", not_available },
    { "shell:path.is_absolute", not_available },
    { "shell:path.join", not_available },
    { "shell:path.normalize", not_available },
    { "shell:path.resolve", not_available },
    { "shell:path.resolve_directory", not_available },
    { "shell:process.exit", process_exit },
    { "shell:process.relaunch", process_relaunch },
    { "shell:resources.close", not_available },
    { "shell:tray.get_by_id", not_available },
    { "shell:tray.new", not_available },
    { "shell:tray.remove_by_id", not_available },
    { "shell:tray.set_icon", not_available },
    { "shell:tray.set_icon_as_template", not_available },
    { "shell:tray.set_icon_with_as_template", not_available },
    { "shell:tray.set_menu", not_available },
    { "shell:tray.set_show_menu_on_left_click", not_available },
    { "shell:tray.set_temp_dir_path", not_available },
    { "shell:tray.set_title", not_available },
    { "shell:tray.set_tooltip", not_available },
    { "shell:tray.set_visible", not_available },
    { "shell:updater.check", updater_operation },
    { "shell:updater.download", updater_operation },
    { "shell:updater.download_and_install", updater_operation },
    { "shell:updater.install", updater_operation },
    { "shell:webview.close", child_row<webview_ops::close> },
    { "shell:webview.create", webview_row<webview_ops::create> },
    { "shell:webview.internal_toggle_devtools", child_row<nullptr> },
    { "shell:webview.list", webview_row<webview_ops::list> },
    { "shell:webview.position", child_row<webview_ops::position> },
    { "shell:webview.set_auto_resize", child_row<nullptr> },
    { "shell:webview.set_position", child_row<webview_ops::set_position> },
    { "shell:webview.set_size", child_row<webview_ops::set_size> },
    { "shell:webview.size", child_row<webview_ops::size> },
    { "shell:window.activity_name", not_available },
    { "shell:window.available_monitors", window_row<window_ops::available_monitors> },
    { "shell:window.close", window_row<window_ops::close> },
    { "shell:window.current_monitor", window_row<window_ops::current_monitor> },
    { "shell:window.cursor_position", window_row<window_ops::cursor_position> },
    { "shell:window.inner_position", window_row<window_ops::inner_position> },
    { "shell:window.inner_size", window_row<window_ops::inner_size> },
    { "shell:window.internal_toggle_maximize", window_row<window_ops::toggle_maximize> },
    { "shell:window.is_always_on_top", window_row<window_ops::is_always_on_top> },
    { "shell:window.is_closable", window_row<window_ops::is_closable> },
    { "shell:window.is_decorated", window_row<window_ops::is_decorated> },
    { "shell:window.is_enabled", window_row<window_ops::is_enabled> },
    { "shell:window.is_focused", window_row<window_ops::is_focused> },
    { "shell:window.is_fullscreen", window_row<window_ops::is_fullscreen> },
    { "shell:window.is_maximizable", window_row<window_ops::is_maximizable> },
    { "shell:window.is_maximized", window_row<window_ops::is_maximized> },
    { "shell:window.is_minimizable", window_row<window_ops::is_minimizable> },
    { "shell:window.is_minimized", window_row<window_ops::is_minimized> },
    { "shell:window.is_resizable", window_row<window_ops::is_resizable> },
    { "shell:window.is_visible", window_row<window_ops::is_visible> },
    { "shell:window.list", window_row<window_ops::list> },
    { "shell:window.minimize", window_row<window_ops::minimize> },
    { "shell:window.monitor_from_point", window_row<window_ops::monitor_from_point> },
    { "shell:window.outer_position", window_row<window_ops::outer_position> },
    { "shell:window.outer_size", window_row<window_ops::outer_size> },
    { "shell:window.primary_monitor", window_row<window_ops::primary_monitor> },
    { "shell:window.scale_factor", window_row<window_ops::scale_factor> },
    { "shell:window.scene_identifier", not_available },
    { "shell:window.set_decorations", window_row<window_ops::set_decorations> },
    { "shell:window.set_fullscreen", window_row<window_ops::set_fullscreen> },
    { "shell:window.start_dragging", window_row<window_ops::start_dragging> },
    { "shell:window.theme", window_row<window_ops::theme> },
    { "shell:window.title", window_row<window_ops::title> },
    { "shell:window.toggle_maximize", window_row<window_ops::toggle_maximize> },
});

static_assert(named_table::sorted_and_unique(OPERATIONS), "the shell's operations are sorted by name, each name once");

constexpr bool every_granted_name_has_a_row()
{
    for (const auto name : plugins::ALLOWED_OPERATIONS)
        if (!named_table::find(OPERATIONS, name))
            return false;
    return OPERATIONS.size() == plugins::ALLOWED_OPERATIONS.size();
}
static_assert(every_granted_name_has_a_row(),
    "every operation of the permission set has a row, and every row is in the permission set");

} // namespace

void run_shell_operation(Views& views, View& view, OperationsState& state, shell::Runtime& runtime,
    shell::PageCall call, shell::ChannelOpener open_channel, std::function<void(Result<Json>)> send)
{
    const char* uri = webkit_web_view_get_uri(view.web_view);
    const auto origin = is_local_uri(uri ? uri : "") ? plugins::Origin::Local : plugins::Origin::Remote;
    if (auto allowed = plugins::check_operation(view.label, origin, call.command); !allowed) {
        send(fail(allowed.error()));
        return;
    }
    const ShellOperation* row = named_table::find(OPERATIONS, call.command);
    if (!row) {
        send(fail(call.command + " is not available in this shell"));
        return;
    }
    const Json arguments = call.arguments.value_or(Json::object());
    const auto dot = call.command.find('.');
    ShellCall shell_call { views, view, state, runtime, call.command, call.command.substr(dot + 1), arguments,
        std::move(open_channel), std::move(send) };
    row->handler(shell_call);
}

} // namespace desktop
