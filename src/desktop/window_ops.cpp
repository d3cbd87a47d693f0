// The window family of the shell's operations, one function per row of the shell's table: the
// state, size, place and monitors of a view's own window.
#include "desktop/operations.h"

#include "plugins/arguments.h"

#include <gtk/gtk.h>

namespace desktop {

struct WindowCall {
    const Views& views;
    View& view;
    const Json& arguments;
    GtkWindow* window;
    GdkWindow* surface; // none before the window is realised
    GdkWindowState state;
};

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

// With the frame the window manager draws, when there is one.
GdkRectangle frame_of(const WindowCall& call)
{
    GdkRectangle frame {};
    if (call.surface)
        gdk_window_get_frame_extents(call.surface, &frame);
    else
        gtk_window_get_size(call.window, &frame.width, &frame.height);
    return frame;
}

} // namespace

Result<Json> run_window_operation(const Views& views, View& view, const Json& arguments, WindowOperation operation)
{
    GdkWindow* surface = gtk_widget_get_window(view.window);
    const WindowCall call { views, view, arguments, GTK_WINDOW(view.window), surface,
        surface ? gdk_window_get_state(surface) : GdkWindowState {} };
    return operation(call);
}

namespace window_ops {

Result<Json> minimize(const WindowCall& call)
{
    gtk_window_iconify(call.window);
    return Json(nullptr);
}

Result<Json> toggle_maximize(const WindowCall& call)
{
    if (gtk_window_is_maximized(call.window))
        gtk_window_unmaximize(call.window);
    else
        gtk_window_maximize(call.window);
    return Json(nullptr);
}

Result<Json> close(const WindowCall& call)
{
    gtk_window_close(call.window);
    return Json(nullptr);
}

Result<Json> start_dragging(const WindowCall& call)
{
    const View& view = call.view;
    if (view.last_button == 0)
        return fail("no button press to start dragging from");
    gtk_window_begin_move_drag(call.window, static_cast<int>(view.last_button), static_cast<int>(view.last_x_root),
        static_cast<int>(view.last_y_root), view.last_time);
    return Json(nullptr);
}

Result<Json> set_decorations(const WindowCall& call)
{
    TRY(value, flag_argument(call.arguments, "value"));
    gtk_window_set_decorated(call.window, value);
    return Json(nullptr);
}

Result<Json> set_fullscreen(const WindowCall& call)
{
    TRY(value, flag_argument(call.arguments, "value"));
    if (value)
        gtk_window_fullscreen(call.window);
    else
        gtk_window_unfullscreen(call.window);
    return Json(nullptr);
}

Result<Json> is_fullscreen(const WindowCall& call)
{
    return Json(call.view.fullscreen || (call.state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
}

Result<Json> is_maximized(const WindowCall& call)
{
    return Json(static_cast<bool>(gtk_window_is_maximized(call.window)));
}

Result<Json> is_minimized(const WindowCall& call)
{
    return Json((call.state & GDK_WINDOW_STATE_ICONIFIED) != 0);
}

Result<Json> is_focused(const WindowCall& call)
{
    return Json(static_cast<bool>(gtk_window_is_active(call.window)));
}

Result<Json> is_decorated(const WindowCall& call)
{
    return Json(static_cast<bool>(gtk_window_get_decorated(call.window)));
}

Result<Json> is_visible(const WindowCall& call)
{
    return Json(static_cast<bool>(gtk_widget_get_visible(call.view.window)));
}

Result<Json> is_resizable(const WindowCall& call)
{
    return Json(static_cast<bool>(gtk_window_get_resizable(call.window)));
}

Result<Json> title(const WindowCall& call)
{
    const char* title = gtk_window_get_title(call.window);
    return Json(title ? title : "");
}

Result<Json> scale_factor(const WindowCall& call)
{
    return Json(gtk_widget_get_scale_factor(call.view.window));
}

Result<Json> inner_size(const WindowCall& call)
{
    int width = 0, height = 0;
    gtk_window_get_size(call.window, &width, &height);
    return window_size(width, height);
}

Result<Json> outer_size(const WindowCall& call)
{
    const GdkRectangle frame = frame_of(call);
    return window_size(frame.width, frame.height);
}

Result<Json> outer_position(const WindowCall& call)
{
    const GdkRectangle frame = frame_of(call);
    return window_position(frame.x, frame.y);
}

Result<Json> inner_position(const WindowCall& call)
{
    int x = 0, y = 0;
    gtk_window_get_position(call.window, &x, &y);
    return window_position(x, y);
}

Result<Json> list(const WindowCall& call)
{
    Json labels = Json::array();
    for (const auto& [label, item] : call.views.local)
        labels.push_back(label);
    return labels;
}

Result<Json> is_maximizable(const WindowCall& call)
{
    return Json(static_cast<bool>(gtk_window_get_resizable(call.window)));
}

Result<Json> is_minimizable(const WindowCall& call)
{
    return Json(gtk_window_get_type_hint(call.window) == GDK_WINDOW_TYPE_HINT_NORMAL);
}

Result<Json> is_closable(const WindowCall& call)
{
    return Json(static_cast<bool>(gtk_window_get_deletable(call.window)));
}

Result<Json> is_enabled(const WindowCall& call)
{
    return Json(static_cast<bool>(gtk_widget_get_sensitive(call.view.window)));
}

Result<Json> is_always_on_top(const WindowCall& call)
{
    return Json((call.state & GDK_WINDOW_STATE_ABOVE) != 0);
}

Result<Json> theme(const WindowCall&)
{
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    const bool dark_name = theme && g_str_has_suffix(theme, "-dark");
    g_free(theme);
    return Json(dark || dark_name ? "dark" : "light");
}

Result<Json> current_monitor(const WindowCall& call)
{
    GdkDisplay* display = gtk_widget_get_display(call.view.window);
    return monitor_record(call.surface ? gdk_display_get_monitor_at_window(display, call.surface) : nullptr);
}

Result<Json> primary_monitor(const WindowCall& call)
{
    return monitor_record(gdk_display_get_primary_monitor(gtk_widget_get_display(call.view.window)));
}

Result<Json> available_monitors(const WindowCall& call)
{
    GdkDisplay* display = gtk_widget_get_display(call.view.window);
    Json monitors = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        monitors.push_back(monitor_record(gdk_display_get_monitor(display, i)));
    return monitors;
}

Result<Json> monitor_from_point(const WindowCall& call)
{
    TRY(x, pixel_argument(call.arguments, "x"));
    TRY(y, pixel_argument(call.arguments, "y"));
    // The display answers the nearest monitor; a point on none of them has no monitor.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(call.view.window), x, y);
    GdkRectangle area {};
    if (monitor)
        gdk_monitor_get_geometry(monitor, &area);
    const bool inside = monitor && x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
    return monitor_record(inside ? monitor : nullptr);
}

Result<Json> cursor_position(const WindowCall& call)
{
    GdkDevice* pointer = pointer_of(gtk_widget_get_display(call.view.window));
    if (!pointer)
        return fail("there is no pointer on this display");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return window_position(x, y);
}

} // namespace window_ops

} // namespace desktop
