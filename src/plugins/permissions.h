// The permission set of the shell's own operations ("shell:<family>.<operation>"): which of them
// the page may call, from which windows, and only from local content.
#pragma once

#include "core/result.h"

#include <array>
#include <span>
#include <string_view>

namespace plugins {

inline constexpr std::string_view OPERATION_PREFIX = "shell:";

enum class Origin { Local, Remote };

// True for a name of the shell's operations (the "shell:" prefix), allowed or not.
bool is_shell_operation(std::string_view command);

// Every operation the page may call; the shell has a row for each.
inline constexpr auto ALLOWED_OPERATIONS = std::to_array<std::string_view>({
    // window: 34
    "shell:window.list", "shell:window.scale_factor", "shell:window.inner_position",
    "shell:window.outer_position", "shell:window.inner_size", "shell:window.outer_size",
    "shell:window.is_fullscreen", "shell:window.is_minimized", "shell:window.is_maximized",
    "shell:window.is_focused", "shell:window.is_decorated", "shell:window.is_resizable",
    "shell:window.is_maximizable", "shell:window.is_minimizable", "shell:window.is_closable",
    "shell:window.is_visible", "shell:window.is_enabled", "shell:window.is_always_on_top",
    "shell:window.title", "shell:window.theme", "shell:window.current_monitor",
    "shell:window.primary_monitor", "shell:window.available_monitors", "shell:window.monitor_from_point",
    "shell:window.cursor_position", "shell:window.activity_name", "shell:window.scene_identifier",
    "shell:window.internal_toggle_maximize", "shell:window.close", "shell:window.minimize",
    "shell:window.toggle_maximize", "shell:window.start_dragging", "shell:window.set_decorations",
    "shell:window.set_fullscreen",
    // web view: 9
    "shell:webview.create", "shell:webview.list", "shell:webview.position", "shell:webview.size",
    "shell:webview.set_position", "shell:webview.set_size", "shell:webview.set_auto_resize",
    "shell:webview.close", "shell:webview.internal_toggle_devtools",
    // application: 8
    "shell:app.version", "shell:app.name", "shell:app.shell_version", "shell:app.identifier",
    "shell:app.bundle_type", "shell:app.supports_multiple_windows", "shell:app.register_listener",
    "shell:app.remove_listener",
    // events: 4
    "shell:event.emit", "shell:event.emit_to", "shell:event.listen", "shell:event.unlisten",
    // images: 5
    "shell:image.new", "shell:image.from_bytes", "shell:image.from_path", "shell:image.rgba",
    "shell:image.size",
    // menus: 22
    "shell:menu.new", "shell:menu.create_default", "shell:menu.append", "shell:menu.prepend",
    "shell:menu.insert", "shell:menu.remove", "shell:menu.remove_at", "shell:menu.items",
    "shell:menu.get", "shell:menu.popup", "shell:menu.set_as_app_menu", "shell:menu.set_as_window_menu",
    "shell:menu.set_as_help_menu", "shell:menu.set_as_windows_menu", "shell:menu.text",
    "shell:menu.set_text", "shell:menu.is_enabled", "shell:menu.set_enabled", "shell:menu.is_checked",
    "shell:menu.set_checked", "shell:menu.set_accelerator", "shell:menu.set_icon",
    // tray: 12
    "shell:tray.new", "shell:tray.get_by_id", "shell:tray.remove_by_id", "shell:tray.set_icon",
    "shell:tray.set_icon_as_template", "shell:tray.set_icon_with_as_template", "shell:tray.set_menu",
    "shell:tray.set_show_menu_on_left_click", "shell:tray.set_tooltip", "shell:tray.set_title",
    "shell:tray.set_visible", "shell:tray.set_temp_dir_path",
    // paths: 8
    "shell:path.resolve_directory", "shell:path.resolve", "shell:path.normalize", "shell:path.join",
    "shell:path.dirname", "shell:path.extname", "shell:path.basename", "shell:path.is_absolute",
    // resources, deep link, clipboard, dialog, drag: 1 each
    "shell:resources.close", "shell:deep_link.get_current", "shell:clipboard.read_text", "shell:dialog.open",
    "shell:drag.start_drag",
    // global shortcuts: 3 (whether this desktop lets a program have any, register, unregister)
    "shell:global_shortcut.is_supported", "shell:global_shortcut.register", "shell:global_shortcut.unregister",
    // opener, process: 2 each
    "shell:opener.open_url", "shell:opener.reveal_item_in_dir",
    "shell:process.exit", "shell:process.relaunch",
    // updater: 4
    "shell:updater.check", "shell:updater.download", "shell:updater.install",
    "shell:updater.download_and_install",
});
static_assert(ALLOWED_OPERATIONS.size() == 118);

// Every allowed operation, in the order of the table.
std::span<const std::string_view> allowed_operations();

// "main" or "screenshot-overlay" followed by anything.
bool label_in_capability(std::string_view label);

// "mailto:*", "tel:*", "http://*" or "https://*".
bool opener_url_allowed(std::string_view url);

// Nothing when the call may go ahead; the shell's permission error otherwise.
Result<void> check_operation(std::string_view label, Origin origin, std::string_view operation);

} // namespace plugins
