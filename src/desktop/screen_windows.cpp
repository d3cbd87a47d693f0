// The monitors, the full-screen overlay windows that region capture asks for and, on Wayland,
// the screen taken whole through the desktop portal to show under them.
#include "desktop/desktop_app.h"

#include "desktop/portal.h"
#include "screenshot/capture.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>

namespace desktop {

namespace {

using namespace std::chrono_literals;

// The desktop may ask the user before it hands the screen over.
constexpr auto STILL_WAIT = 90s;
// Longer than listing the monitors takes; only a stuck GUI thread reaches it.
constexpr auto GUI_WAIT = 10s;

// GDK's monitors in physical pixels: GDK gives their logical geometry and a whole scale. With
// no primary monitor named (Wayland) the first one is taken for it.
std::vector<shell::Monitor> gdk_monitors()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    std::vector<shell::Monitor> list;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area {};
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        const char* model = gdk_monitor_get_model(monitor);
        list.push_back({ model ? model : "", area.x * scale, area.y * scale, static_cast<unsigned>(std::max(0, area.width) * scale),
            static_cast<unsigned>(std::max(0, area.height) * scale), static_cast<double>(scale),
            primary ? monitor == primary : i == 0 });
    }
    return list;
}

// The GDK monitor under the middle of a window placed in logical units, by its number.
int monitor_number(const shell::OverlayWindow& spec)
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, spec.x + spec.width / 2, spec.y + spec.height / 2);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (gdk_display_get_monitor(display, i) == monitor)
            return i;
    return 0;
}

// Cairo's premultiplied native-endian ARGB from straight RGBA.
cairo_surface_t* surface_from(const capture::Image& image)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height));
    cairo_surface_flush(surface);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* source = reinterpret_cast<const unsigned char*>(image.rgba.data());
    for (unsigned row = 0; row < image.height; ++row) {
        auto* line = reinterpret_cast<std::uint32_t*>(target + static_cast<std::size_t>(row) * stride);
        for (unsigned column = 0; column < image.width; ++column) {
            const unsigned char* p = source + (static_cast<std::size_t>(row) * image.width + column) * 4;
            const unsigned alpha = p[3];
            const auto premultiplied = [alpha](unsigned value) { return value * alpha / 255; };
            line[column] = alpha << 24 | premultiplied(p[0]) << 16 | premultiplied(p[1]) << 8 | premultiplied(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Runs before the window draws its page, which is transparent: the still shows under the veil.
gboolean draw_backdrop(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto* surface = static_cast<cairo_surface_t*>(data);
    cairo_save(cr);
    cairo_scale(cr, static_cast<double>(gtk_widget_get_allocated_width(widget)) / cairo_image_surface_get_width(surface),
        static_cast<double>(gtk_widget_get_allocated_height(widget)) / cairo_image_surface_get_height(surface));
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

void on_overlay_destroyed(GtkWidget*, gpointer data)
{
    auto* view = static_cast<View*>(data);
    const bool elsewhere = !view->closing;
    auto closed = view->on_closed_elsewhere;
    view->app->forget_view(*view);
    if (elsewhere && closed)
        closed();
}

} // namespace

// On X11 RandR 1.5's monitors, as the capture reads them: GDK leaves out monitors that no output
// drives (those made with "xrandr --setmonitor ... none"), and the overlays must cover the
// very monitors that a selection is then captured from. Elsewhere GDK's, on the GUI thread.
Result<std::vector<shell::Monitor>> DesktopApp::monitors()
{
    if (m_x11)
        return capture::list_monitors();
    auto answer = std::make_shared<std::promise<std::vector<shell::Monitor>>>();
    auto future = answer->get_future();
    post_to_gui([answer] { answer->set_value(gdk_monitors()); });
    if (future.wait_for(GUI_WAIT) != std::future_status::ready)
        return fail("the window thread did not list the monitors in time");
    return future.get();
}

Result<std::optional<shell::Monitor>> DesktopApp::primary_monitor()
{
    TRY(list, monitors());
    for (const auto& monitor : list)
        if (monitor.primary)
            return std::optional<shell::Monitor>(monitor);
    return std::optional<shell::Monitor>();
}

std::vector<std::string> DesktopApp::window_labels()
{
    return webview_labels();
}

Result<void> DesktopApp::create_overlay_window(const shell::OverlayWindow& spec)
{
    if (has_view(m_views, spec.label))
        return fail("a window with label `" + spec.label + "` already exists");
    if (!spec.page.starts_with("/"))
        return fail("an overlay shows a page of our own, not " + spec.page);
    // Under Wayland the transparent page shows the backdrop below it only when composited; an
    // overlay lives for one capture, so what it costs at rest does not matter.
    auto view = new_local_view(spec.label, m_x11 ? m_views.rendering : Rendering::Composited);
    view->on_closed_elsewhere = spec.on_closed_elsewhere;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = window;
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, spec.title.c_str());
    gtk_window_set_decorated(gtk_window, FALSE);
    gtk_window_set_keep_above(gtk_window, TRUE);
    gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
    gtk_window_set_skip_pager_hint(gtk_window, TRUE);
    if (m_x11) {
        gtk_window_set_resizable(gtk_window, FALSE);
        gtk_window_set_default_size(gtk_window, spec.width, spec.height);
        gtk_widget_set_size_request(window, spec.width, spec.height);
    } else {
        // Wayland places no window itself: the compositor puts a full-screen one on its monitor,
        // at the monitor's size, which a window that cannot be resized would refuse.
        gtk_window_fullscreen_on_monitor(gtk_window, gtk_widget_get_screen(window), monitor_number(spec));
    }
    // An RGBA visual and a transparent page background: the screen shows through the veil.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(view->web_view, &clear);
    if (spec.backdrop && spec.backdrop->width > 0 && spec.backdrop->height > 0) {
        cairo_surface_t* surface = surface_from(*spec.backdrop);
        g_object_set_data_full(G_OBJECT(window), "brambleyard-backdrop", surface, [](gpointer data) {
            cairo_surface_destroy(static_cast<cairo_surface_t*>(data));
        });
        g_signal_connect(window, "draw", G_CALLBACK(draw_backdrop), surface);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web_view));
    if (m_x11)
        gtk_window_move(gtk_window, spec.x, spec.y);
    g_signal_connect(window, "destroy", G_CALLBACK(on_overlay_destroyed), view.get());

    // "/?query" is the embedded index page with that query.
    const auto query = spec.page.find('?');
    const std::string url = std::string(MAIN_URL) + (query == std::string::npos ? "" : spec.page.substr(query));
    webkit_web_view_load_uri(view->web_view, url.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(gtk_window);
    gtk_widget_grab_focus(GTK_WIDGET(view->web_view));
    register_view(std::move(view));
    return {};
}

void DesktopApp::close_window(const std::string& label)
{
    if (const auto it = m_views.local.find(label); it != m_views.local.end()) {
        it->second->closing = true;
        gtk_widget_destroy(it->second->window);
    } else if (auto* child = find_child(m_views, label)) {
        gtk_widget_destroy(GTK_WIDGET(child->web_view));
    }
}

Result<std::optional<std::filesystem::path>> DesktopApp::take_still()
{
    if (!screen::wayland_session())
        return std::optional<std::filesystem::path>();
    TRY(file, portal::take_screenshot(STILL_WAIT));
    return std::optional<std::filesystem::path>(std::move(file));
}

void DesktopApp::sync_display()
{
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_sync(display);
}

} // namespace desktop
