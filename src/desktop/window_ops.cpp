// The window family of the shell's operations: the state, size, place and monitors of a view's
// own window.
#include "desktop/operations.h"

#include "plugins/arguments.h"

#include <gtk/gtk.h>

namespace desktop {

using plugins::flag_argument;
using plugins::pixel_argument;

namespace {

// {name, position, size, scaleFactor} of a monitor, in the display's coordinates.
Json monitor_record(GdkMonitor* monitor)
{
    if (!monitor)
        return Json(nullptr);
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    return Json { { "name", model ? Json(model) : Json(nullptr) }, { "position", window_position(area.x, area.y) },
        { "size", window_size(area.width, area.height) }, { "scaleFactor", gdk_monitor_get_scale_factor(monitor) } };
}

GdkDevice* pointer_of(GdkDisplay* display)
{
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

} // namespace

Result<Json> run_window_operation(const Views& views, View& view, const std::string& operation, const Json& arguments)
{
    GtkWindow* window = GTK_WINDOW(view.window);
    GdkWindow* surface = gtk_widget_get_window(view.window);
    const auto state = surface ? gdk_window_get_state(surface) : GdkWindowState {};
    if (operation == "minimize") {
        gtk_window_iconify(window);
    } else if (operation == "toggle_maximize" || operation == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    } else if (operation == "close") {
        gtk_window_close(window);
    } else if (operation == "start_dragging") {
        if (view.last_button == 0)
            return fail("no button press to start dragging from");
        gtk_window_begin_move_drag(window, static_cast<int>(view.last_button), static_cast<int>(view.last_x_root),
            static_cast<int>(view.last_y_root), view.last_time);
    } else if (operation == "set_decorations") {
        TRY(value, flag_argument(arguments, "value"));
        gtk_window_set_decorated(window, value);
    } else if (operation == "set_fullscreen") {
        TRY(value, flag_argument(arguments, "value"));
        if (value)
            gtk_window_fullscreen(window);
        else
            gtk_window_unfullscreen(window);
    } else if (operation == "is_fullscreen") {
        return Json(view.fullscreen || (state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    } else if (operation == "is_maximized") {
        return Json(static_cast<bool>(gtk_window_is_maximized(window)));
    } else if (operation == "is_minimized") {
        return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    } else if (operation == "is_focused") {
        return Json(static_cast<bool>(gtk_window_is_active(window)));
    } else if (operation == "is_decorated") {
        return Json(static_cast<bool>(gtk_window_get_decorated(window)));
    } else if (operation == "is_visible") {
        return Json(static_cast<bool>(gtk_widget_get_visible(view.window)));
    } else if (operation == "is_resizable") {
        return Json(static_cast<bool>(gtk_window_get_resizable(window)));
    } else if (operation == "title") {
        const char* title = gtk_window_get_title(window);
        return Json(title ? title : "");
    } else if (operation == "scale_factor") {
        return Json(gtk_widget_get_scale_factor(view.window));
    } else if (operation == "inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        return window_size(width, height);
    } else if (operation == "outer_size" || operation == "outer_position") {
        // With the frame the window manager draws, when there is one.
        GdkRectangle frame {};
        if (surface)
            gdk_window_get_frame_extents(surface, &frame);
        else
            gtk_window_get_size(window, &frame.width, &frame.height);
        return operation == "outer_size" ? window_size(frame.width, frame.height) : window_position(frame.x, frame.y);
    } else if (operation == "inner_position") {
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        return window_position(x, y);
    } else if (operation == "list") {
        Json labels = Json::array();
        for (const auto& [label, item] : views.local)
            labels.push_back(label);
        return labels;
    } else if (operation == "is_maximizable") {
        return Json(static_cast<bool>(gtk_window_get_resizable(window)));
    } else if (operation == "is_minimizable") {
        return Json(gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL);
    } else if (operation == "is_closable") {
        return Json(static_cast<bool>(gtk_window_get_deletable(window)));
    } else if (operation == "is_enabled") {
        return Json(static_cast<bool>(gtk_widget_get_sensitive(view.window)));
    } else if (operation == "is_always_on_top") {
        return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
    } else if (operation == "theme") {
        gboolean dark = FALSE;
        gchar* theme = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
        const bool dark_name = theme && g_str_has_suffix(theme, "-dark");
        g_free(theme);
        return Json(dark || dark_name ? "dark" : "light");
    } else if (operation == "current_monitor") {
        GdkDisplay* display = gtk_widget_get_display(view.window);
        return monitor_record(surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr);
    } else if (operation == "primary_monitor") {
        return monitor_record(gdk_display_get_primary_monitor(gtk_widget_get_display(view.window)));
    } else if (operation == "available_monitors") {
        GdkDisplay* display = gtk_widget_get_display(view.window);
        Json monitors = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(monitor_record(gdk_display_get_monitor(display, i)));
        return monitors;
    } else if (operation == "monitor_from_point") {
        TRY(x, pixel_argument(arguments, "x"));
        TRY(y, pixel_argument(arguments, "y"));
        // The display answers the nearest monitor; a point on none of them has no monitor.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(view.window), x, y);
        GdkRectangle area {};
        if (monitor)
            gdk_monitor_get_geometry(monitor, &area);
        const bool inside = monitor && x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
        return monitor_record(inside ? monitor : nullptr);
    } else if (operation == "cursor_position") {
        GdkDevice* pointer = pointer_of(gtk_widget_get_display(view.window));
        if (!pointer)
            return fail("there is no pointer on this display");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return window_position(x, y);
    } else {
        return fail("shell:window." + operation + " is not available in this shell");
    }
    return Json(nullptr);
}

} // namespace desktop
