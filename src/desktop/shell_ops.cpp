// The window, web view and dialog families of the shell's operations: the window, child web views
// for remote content and the file picker.
#include "desktop/desktop_app.h"

#include "core/text.h"
#include "plugins/arguments.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>


namespace desktop {

using plugins::flag_argument;
using plugins::pixel_argument;
using plugins::size_argument;
using plugins::text_argument;

namespace {

bool valid_child_label(const std::string& label)
{
    if (label.empty() || label.size() > 128)
        return false;
    for (const char c : label)
        if (!(g_ascii_isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':'))
            return false;
    return true;
}

bool remote_address(std::string_view url)
{
    // The address field hands schemes on as typed.
    return url == "about:blank" || text::starts_with_ignoring_case(url, "https://")
        || text::starts_with_ignoring_case(url, "http://");
}

// Camera, microphone, location and every other request of a remote page are refused.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny(request);
    return TRUE;
}

// Remote pages stay remote: no local content, no local files, no new windows.
gboolean child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request
        = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || is_local_uri(address)
        || text::starts_with_ignoring_case(address, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

struct ChildGone {
    DesktopApp* app;
    std::string label;
};

Json window_size(int width, int height)
{
    return Json { { "width", width }, { "height", height } };
}

Json window_position(int x, int y)
{
    return Json { { "x", x }, { "y", y } };
}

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

DesktopApp::ChildView* DesktopApp::find_child(const std::string& label)
{
    const auto it = m_children.find(label);
    return it == m_children.end() ? nullptr : it->second.get();
}

bool DesktopApp::child_rectangle(GtkWidget* widget, int& x, int& y, int& width, int& height)
{
    for (const auto& [label, child] : m_children) {
        if (GTK_WIDGET(child->web_view) != widget)
            continue;
        x = child->x;
        y = child->y;
        width = child->width;
        height = child->height;
        return true;
    }
    return false;
}

WebKitWebContext* DesktopApp::child_context()
{
    if (m_child_context)
        return m_child_context;
    // A network session of its own: cookies and caches of remote pages never mix with ours.
    WebKitWebsiteDataManager* manager = nullptr;
    if (auto directory = app_data_dir()) {
        const auto data = (*directory / "browser" / "data").string();
        const auto cache = (*directory / "browser" / "cache").string();
        manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    } else {
        manager = webkit_website_data_manager_new_ephemeral();
    }
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    m_child_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return m_child_context;
}

Result<Json> DesktopApp::run_window_operation(View& view, const std::string& operation, const Json& arguments)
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
        for (const auto& [label, item] : m_views)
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

Result<Json> DesktopApp::run_webview_operation(View& view, const std::string& operation, const Json& arguments)
{
    if (operation == "list") {
        Json list = Json::array();
        for (const auto& [label, item] : m_views)
            list.push_back(Json { { "label", label } });
        for (const auto& [label, child] : m_children)
            list.push_back(Json { { "label", label } });
        return list;
    }
    TRY(label, text_argument(arguments, "label"));
    if (operation == "create") {
        TRY(url, text_argument(arguments, "url"));
        TRY(x, pixel_argument(arguments, "x"));
        TRY(y, pixel_argument(arguments, "y"));
        TRY(width, size_argument(arguments, "width"));
        TRY(height, size_argument(arguments, "height"));
        if (!valid_child_label(label))
            return fail("invalid web view label '" + label + "'");
        if (m_views.contains(label) || m_children.contains(label))
            return fail("a webview with label `" + label + "` already exists");
        if (!remote_address(url))
            return fail("a child web view only loads http, https or about:blank addresses");
        auto child = std::make_unique<ChildView>();
        child->app = this;
        child->label = label;
        child->parent = view.label;
        child->x = x;
        child->y = y;
        child->width = width;
        child->height = height;
        // A content manager of its own without any handler: remote pages reach no command.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
        child->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", child_context(),
            "user-content-manager", content, "settings", settings, nullptr));
        g_object_unref(settings);
        g_object_unref(content);
        g_signal_connect(child->web_view, "permission-request", G_CALLBACK(deny_permission), nullptr);
        g_signal_connect(child->web_view, "decide-policy", G_CALLBACK(child_decide_policy), nullptr);
        g_signal_connect_data(child->web_view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* gone = static_cast<ChildGone*>(data);
            gone->app->forget_child(gone->label);
        }),
            new ChildGone { this, label }, [](gpointer data, GClosure*) { delete static_cast<ChildGone*>(data); },
            GConnectFlags {});
        gtk_overlay_add_overlay(GTK_OVERLAY(view.overlay), GTK_WIDGET(child->web_view));
        gtk_widget_show(GTK_WIDGET(child->web_view));
        webkit_web_view_load_uri(child->web_view, url.c_str());
        {
            std::lock_guard lock(m_labels_mutex);
            m_labels.insert(label);
        }
        m_children.emplace(label, std::move(child));
        return Json(nullptr);
    }
    ChildView* child = find_child(label);
    if (!child)
        return fail("webview '" + label + "' not found");
    if (operation == "set_position") {
        TRY(x, pixel_argument(arguments, "x"));
        TRY(y, pixel_argument(arguments, "y"));
        child->x = x;
        child->y = y;
    } else if (operation == "set_size") {
        TRY(width, size_argument(arguments, "width"));
        TRY(height, size_argument(arguments, "height"));
        child->width = width;
        child->height = height;
    } else if (operation == "position") {
        return window_position(child->x, child->y);
    } else if (operation == "size") {
        return window_size(child->width, child->height);
    } else if (operation == "close") {
        gtk_widget_destroy(GTK_WIDGET(child->web_view));
        return Json(nullptr);
    } else {
        return fail("shell:webview." + operation + " is not available in this shell");
    }
    gtk_widget_queue_resize(gtk_widget_get_parent(GTK_WIDGET(child->web_view)));
    return Json(nullptr);
}

void DesktopApp::forget_child(const std::string& label)
{
    {
        std::lock_guard lock(m_labels_mutex);
        m_labels.erase(label);
    }
    m_children.erase(label);
}

void DesktopApp::open_dialog(View& view, const Json& arguments, std::function<void(Result<Json>)> send)
{
    const Json options = arguments.is_object() && arguments.contains("options") ? arguments["options"] : Json::object();
    const bool directory = options.value("directory", false);
    const bool multiple = options.value("multiple", false);
    const std::string title = options.contains("title") && options["title"].is_string()
        ? options["title"].get<std::string>()
        : std::string(directory ? "Open Folder" : "Open File");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(view.window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    struct Pending {
        bool multiple;
        std::function<void(Result<Json>)> send;
    };
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        Json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            Json paths = Json::array();
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = files; item; item = item->next) {
                paths.push_back(static_cast<const char*>(item->data));
                g_free(item->data);
            }
            g_slist_free(files);
            if (pending->multiple)
                answer = paths;
            else if (!paths.empty())
                answer = paths[0];
        }
        pending->send(answer);
        g_object_unref(dialog);
    }),
        new Pending { multiple, std::move(send) }, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags {});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace desktop
