// The one capability of the shell: local content in "main" and the region-selection overlays,
// and the operations below. Everything else of the shell is refused.
#include "plugins/permissions.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <string>

namespace plugins {

namespace {

using namespace std::string_view_literals;

constexpr std::array ALLOWED = {
    // window: 34
    "shell:window.list"sv, "shell:window.scale_factor"sv, "shell:window.inner_position"sv,
    "shell:window.outer_position"sv, "shell:window.inner_size"sv, "shell:window.outer_size"sv,
    "shell:window.is_fullscreen"sv, "shell:window.is_minimized"sv, "shell:window.is_maximized"sv,
    "shell:window.is_focused"sv, "shell:window.is_decorated"sv, "shell:window.is_resizable"sv,
    "shell:window.is_maximizable"sv, "shell:window.is_minimizable"sv, "shell:window.is_closable"sv,
    "shell:window.is_visible"sv, "shell:window.is_enabled"sv, "shell:window.is_always_on_top"sv,
    "shell:window.title"sv, "shell:window.theme"sv, "shell:window.current_monitor"sv,
    "shell:window.primary_monitor"sv, "shell:window.available_monitors"sv, "shell:window.monitor_from_point"sv,
    "shell:window.cursor_position"sv, "shell:window.activity_name"sv, "shell:window.scene_identifier"sv,
    "shell:window.internal_toggle_maximize"sv, "shell:window.close"sv, "shell:window.minimize"sv,
    "shell:window.toggle_maximize"sv, "shell:window.start_dragging"sv, "shell:window.set_decorations"sv,
    "shell:window.set_fullscreen"sv,
    // web view: 9
    "shell:webview.create"sv, "shell:webview.list"sv, "shell:webview.position"sv, "shell:webview.size"sv,
    "shell:webview.set_position"sv, "shell:webview.set_size"sv, "shell:webview.set_auto_resize"sv,
    "shell:webview.close"sv, "shell:webview.internal_toggle_devtools"sv,
    // application: 8
    "shell:app.version"sv, "shell:app.name"sv, "shell:app.shell_version"sv, "shell:app.identifier"sv,
    "shell:app.bundle_type"sv, "shell:app.supports_multiple_windows"sv, "shell:app.register_listener"sv,
    "shell:app.remove_listener"sv,
    // events: 4
    "shell:event.emit"sv, "shell:event.emit_to"sv, "shell:event.listen"sv, "shell:event.unlisten"sv,
    // images: 5
    "shell:image.new"sv, "shell:image.from_bytes"sv, "shell:image.from_path"sv, "shell:image.rgba"sv,
    "shell:image.size"sv,
    // menus: 22
    "shell:menu.new"sv, "shell:menu.create_default"sv, "shell:menu.append"sv, "shell:menu.prepend"sv,
    "shell:menu.insert"sv, "shell:menu.remove"sv, "shell:menu.remove_at"sv, "shell:menu.items"sv,
    "shell:menu.get"sv, "shell:menu.popup"sv, "shell:menu.set_as_app_menu"sv, "shell:menu.set_as_window_menu"sv,
    "shell:menu.set_as_help_menu"sv, "shell:menu.set_as_windows_menu"sv, "shell:menu.text"sv,
    "shell:menu.set_text"sv, "shell:menu.is_enabled"sv, "shell:menu.set_enabled"sv, "shell:menu.is_checked"sv,
    "shell:menu.set_checked"sv, "shell:menu.set_accelerator"sv, "shell:menu.set_icon"sv,
    // tray: 12
    "shell:tray.new"sv, "shell:tray.get_by_id"sv, "shell:tray.remove_by_id"sv, "shell:tray.set_icon"sv,
    "shell:tray.set_icon_as_template"sv, "shell:tray.set_icon_with_as_template"sv, "shell:tray.set_menu"sv,
    "shell:tray.set_show_menu_on_left_click"sv, "shell:tray.set_tooltip"sv, "shell:tray.set_title"sv,
    "shell:tray.set_visible"sv, "shell:tray.set_temp_dir_path"sv,
    // paths: 8
    "shell:path.resolve_directory"sv, "shell:path.resolve"sv, "shell:path.normalize"sv, "shell:path.join"sv,
    "shell:path.dirname"sv, "shell:path.extname"sv, "shell:path.basename"sv, "shell:path.is_absolute"sv,
    // resources, deep link, dialog, drag: 1 each
    "shell:resources.close"sv, "shell:deep_link.get_current"sv, "shell:dialog.open"sv, "shell:drag.start_drag"sv,
    // global shortcuts, opener, process: 2 each
    "shell:global_shortcut.register"sv, "shell:global_shortcut.unregister"sv,
    "shell:opener.open_url"sv, "shell:opener.reveal_item_in_dir"sv,
    "shell:process.exit"sv, "shell:process.relaunch"sv,
    // updater: 4
    "shell:updater.check"sv, "shell:updater.download"sv, "shell:updater.install"sv,
    "shell:updater.download_and_install"sv,
};
static_assert(ALLOWED.size() == 116);


} // namespace

bool is_shell_operation(std::string_view command)
{
    return command.starts_with(OPERATION_PREFIX);
}

std::span<const std::string_view> allowed_operations()
{
    return ALLOWED;
}

bool label_in_capability(std::string_view label)
{
    return label == "main" || label.starts_with("screenshot-overlay");
}

bool opener_url_allowed(std::string_view url)
{
    // Schemes are case-insensitive.
    for (const auto prefix : { "mailto:"sv, "tel:"sv, "http://"sv, "https://"sv })
        if (text::starts_with_ignoring_case(url, prefix))
            return true;
    return false;
}

Result<void> check_operation(std::string_view label, Origin origin, std::string_view operation)
{
    const bool listed = std::find(ALLOWED.begin(), ALLOWED.end(), operation) != ALLOWED.end();
    if (!listed || origin != Origin::Local || !label_in_capability(label))
        return fail(std::string(operation) + " not allowed on window \"" + std::string(label)
            + "\": the permission set does not grant it");
    return {};
}

} // namespace plugins
