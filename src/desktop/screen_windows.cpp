// The monitors and the full-screen overlay windows that region capture asks for.
#include "desktop/desktop_app.h"

#include "screenshot/capture.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace desktop {

namespace {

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

// RandR 1.5's monitors, as the capture reads them: GDK leaves out monitors that no output
// drives (those made with "xrandr --setmonitor ... none"), and the overlays must cover the
// very monitors that a selection is then captured from.
Result<std::vector<shell::Monitor>> DesktopApp::monitors()
{
    return capture::list_monitors();
}

Result<std::optional<shell::Monitor>> DesktopApp::primary_monitor()
{
    TRY(list, capture::list_monitors());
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
    if (const auto it = m_views.local.find(label); it != m_views.local.end()) {
        it->second->closing = true;
        gtk_widget_destroy(it->second->window);
    } else if (auto* child = find_child(m_views, label)) {
        gtk_widget_destroy(GTK_WIDGET(child->web_view));
    }
}

void DesktopApp::sync_display()
{
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_sync(display);
}

} // namespace desktop
