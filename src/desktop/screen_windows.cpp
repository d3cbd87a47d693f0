// The monitors and the full-screen overlay windows that region capture asks for. Monitors are
// GDK's (RandR underneath), read on the GUI thread; callers on other threads wait for that.
#include "desktop/desktop_app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <future>

namespace desktop {

namespace {

using namespace std::chrono_literals;

shell::Monitor monitor_of(GdkMonitor* monitor)
{
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    // GDK answers in application pixels; the shell's record is physical.
    return { model ? model : "", area.x * scale, area.y * scale, static_cast<unsigned>(std::max(0, area.width) * scale),
        static_cast<unsigned>(std::max(0, area.height) * scale), static_cast<double>(scale),
        static_cast<bool>(gdk_monitor_is_primary(monitor)) };
}

void on_overlay_destroyed(GtkWidget*, gpointer data)
{
    auto* view = static_cast<DesktopApp::View*>(data);
    const bool elsewhere = !view->closing;
    auto closed = view->on_closed_elsewhere;
    view->app->forget_view(*view);
    if (elsewhere && closed)
        closed();
}

} // namespace

template <class T>
Result<T> DesktopApp::on_gui_thread(std::function<Result<T>()> work)
{
    if (std::this_thread::get_id() == m_gui_thread)
        return work();
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    post_to_gui([answer, work = std::move(work)] { answer->set_value(work()); });
    if (future.wait_for(10s) != std::future_status::ready)
        return fail("the window thread did not answer in time");
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail("the window thread dropped the request");
    }
}

Result<std::vector<shell::Monitor>> DesktopApp::monitors()
{
    return on_gui_thread<std::vector<shell::Monitor>>([]() -> Result<std::vector<shell::Monitor>> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return fail("there is no display");
        std::vector<shell::Monitor> list;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            list.push_back(monitor_of(gdk_display_get_monitor(display, i)));
        return list;
    });
}

Result<std::optional<shell::Monitor>> DesktopApp::primary_monitor()
{
    return on_gui_thread<std::optional<shell::Monitor>>([]() -> Result<std::optional<shell::Monitor>> {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!primary)
            return std::optional<shell::Monitor>();
        return std::optional<shell::Monitor>(monitor_of(primary));
    });
}

std::vector<std::string> DesktopApp::window_labels()
{
    return webview_labels();
}

Result<void> DesktopApp::create_overlay_window(const shell::OverlayWindow& spec)
{
    if (m_views.contains(spec.label) || m_children.contains(spec.label))
        return fail("a window with label `" + spec.label + "` already exists");
    if (!spec.page.starts_with("/"))
        return fail("an overlay shows a page of our own, not " + spec.page);
    auto view = new_local_view(spec.label);
    view->on_closed_elsewhere = spec.on_closed_elsewhere;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = window;
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, spec.title.c_str());
    gtk_window_set_decorated(gtk_window, FALSE);
    gtk_window_set_keep_above(gtk_window, TRUE);
    gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
    gtk_window_set_skip_pager_hint(gtk_window, TRUE);
    gtk_window_set_resizable(gtk_window, FALSE);
    gtk_window_set_default_size(gtk_window, spec.width, spec.height);
    gtk_widget_set_size_request(window, spec.width, spec.height);
    // An RGBA visual and a transparent page background: the screen shows through the veil.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(view->web_view, &clear);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web_view));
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
    if (const auto it = m_views.find(label); it != m_views.end()) {
        it->second->closing = true;
        gtk_widget_destroy(it->second->window);
    } else if (auto* child = find_child(label)) {
        gtk_widget_destroy(GTK_WIDGET(child->web_view));
    }
}

void DesktopApp::sync_display()
{
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_sync(display);
}

} // namespace desktop
