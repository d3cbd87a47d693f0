// The desktop shell. Calls from the page arrive through a script-message handler with reply,
// registered only on the content managers of views that show our scheme; the answer, events
// and channel messages go back as scripts run in those views.
#include "desktop/desktop_app.h"

#include "assets/assets.h"
#include "core/logging.h"
#include "core/text.h"
#include "plugins/permissions.h"
#include "plugins/process.h"
#include "sys/process.h"
#include "sys/thread.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace desktop {

namespace {

constexpr std::string_view MAIN_PATH = "/index.html";
static_assert(MAIN_URL.ends_with(MAIN_PATH));
constexpr int MAIN_WIDTH = 1280;
constexpr int MAIN_HEIGHT = 832;
constexpr int MIN_WIDTH = 900;
constexpr int MIN_HEIGHT = 600;

// The first page's files, decompressed on a worker while the web process starts, so the
// page's script does not wait for the GUI thread to decompress it. Each is handed out once.
struct FirstFiles {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::map<std::string, std::string, std::less<>> bodies;

    // The file, when it was decompressed ahead; waits for the worker, which started long before.
    std::optional<std::string> take(std::string_view path)
    {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return done; });
        const auto it = bodies.find(assets::strip_query(path));
        if (it == bodies.end())
            return std::nullopt;
        auto body = std::move(it->second);
        bodies.erase(it);
        return body;
    }
};

// The main page and the files its markup names.
std::shared_ptr<FirstFiles> decompress_first_files(std::string main_path)
{
    auto files = std::make_shared<FirstFiles>();
    auto work = [files, main_path = std::move(main_path)] {
        std::map<std::string, std::string, std::less<>> bodies;
        if (auto page = assets::lookup(assets::embedded(), main_path)) {
            for (const auto& entry : assets::embedded())
                if (entry.path.size() > 1 && entry.path != main_path && page->find(entry.path.substr(1)) != std::string::npos)
                    if (auto body = assets::decompress(entry.compressed))
                        bodies.emplace(std::string(entry.path), std::move(*body));
            bodies.emplace(main_path, std::move(*page));
        }
        std::lock_guard lock(files->mutex);
        files->bodies = std::move(bodies);
        files->done = true;
        files->ready.notify_all();
    };
    if (!sys::start_detached(work))
        work();
    return files;
}

// Serves the embedded page; a path that is not in the table gets a 404.
void serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto body = static_cast<std::shared_ptr<FirstFiles>*>(data)->get()->take(path ? path : "");
    if (!body)
        body = assets::lookup(assets::embedded(), path ? path : "");
    GBytes* bytes = body ? g_bytes_new(body->data(), body->size()) : g_bytes_new(nullptr, 0);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    if (body) {
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, std::string(assets::content_type(path)).c_str());
    } else {
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type(response, "text/plain");
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Local views never leave our scheme and open no new windows; links to elsewhere go nowhere.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_local_uri(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Scripts wait while a page loads: run during a load they can stall the new page's own
// scripts, and what was queued for the previous page is dropped when the new one commits.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* view = static_cast<View*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        view->loading = true;
        break;
    case WEBKIT_LOAD_COMMITTED:
        ++view->generation;
        view->pending.clear();
        // The old page's stream closes; the new page asks for its own.
        view->push = {};
        view->channel_windows->close_all();
        view->channel_windows = std::make_shared<shell::ChannelWindows>();
        break;
    case WEBKIT_LOAD_FINISHED:
        view->loading = false;
        view->app->flush_scripts();
        break;
    default:
        break;
    }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* view = static_cast<View*>(data);
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    view->app->on_page_call(*view, text ? text : "", reply, jsc_value_get_context(value));
    g_free(text);
    return TRUE;
}

void on_view_destroyed(GtkWidget*, gpointer data)
{
    auto* view = static_cast<View*>(data);
    view->app->forget_view(*view);
}

// The band along the edges of an undecorated window where a press resizes it. No wider than the
// margin the page keeps around a terminal's cells (its panes inset their terminals by 4 px), so a
// press in a terminal's first column or last row selects text there.
constexpr double RESIZE_BAND = 4;

std::optional<GdkWindowEdge> edge_at(double x, double y, int width, int height)
{
    const bool left = x < RESIZE_BAND, right = x >= width - RESIZE_BAND;
    const bool top = y < RESIZE_BAND, bottom = y >= height - RESIZE_BAND;
    if (top && left)
        return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right)
        return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left)
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right)
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top)
        return GDK_WINDOW_EDGE_NORTH;
    if (bottom)
        return GDK_WINDOW_EDGE_SOUTH;
    if (left)
        return GDK_WINDOW_EDGE_WEST;
    if (right)
        return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

// Remembers the press for window moves; near the edges of an undecorated window it resizes.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    auto* view = static_cast<View*>(data);
    view->last_button = event->button;
    view->last_x_root = event->x_root;
    view->last_y_root = event->y_root;
    view->last_time = event->time;
    GtkWindow* window = GTK_WINDOW(view->window);
    if (event->type != GDK_BUTTON_PRESS || event->button != 1 || gtk_window_get_decorated(window)
        || gtk_window_is_maximized(window) || view->fullscreen)
        return FALSE;
    const auto edge = edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    if (!edge)
        return FALSE;
    gtk_window_begin_resize_drag(window, *edge, static_cast<int>(event->button), static_cast<int>(event->x_root),
        static_cast<int>(event->y_root), event->time);
    return TRUE;
}

// Every window of the program shows the build's icon.
void set_default_window_icon()
{
    static const bool done = [] {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(WINDOW_ICON_RGBA, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
            nullptr, nullptr);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        return true;
    }();
    (void)done;
}

GdkCursorType resize_cursor(GdkWindowEdge edge)
{
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return GDK_TOP_LEFT_CORNER;
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return GDK_TOP_RIGHT_CORNER;
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return GDK_BOTTOM_LEFT_CORNER;
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return GDK_BOTTOM_RIGHT_CORNER;
    case GDK_WINDOW_EDGE_NORTH:
        return GDK_TOP_SIDE;
    case GDK_WINDOW_EDGE_SOUTH:
        return GDK_BOTTOM_SIDE;
    case GDK_WINDOW_EDGE_WEST:
        return GDK_LEFT_SIDE;
    case GDK_WINDOW_EDGE_EAST:
        break;
    }
    return GDK_RIGHT_SIDE;
}

// Shows where a press would resize; the band's motion stays ours so the page cannot take the
// cursor back, and leaving the band hands the cursor to the page again.
gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data)
{
    auto* view = static_cast<View*>(data);
    GtkWindow* window = GTK_WINDOW(view->window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    std::optional<GdkWindowEdge> edge;
    if (!gtk_window_get_decorated(window) && !gtk_window_is_maximized(window) && !view->fullscreen)
        edge = edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    if (!edge) {
        if (view->resize_cursor_shown) {
            view->resize_cursor_shown = false;
            gdk_window_set_cursor(surface, nullptr);
        }
        return FALSE;
    }
    GdkCursor* cursor = gdk_cursor_new_for_display(gtk_widget_get_display(widget), resize_cursor(*edge));
    gdk_window_set_cursor(surface, cursor);
    g_object_unref(cursor);
    view->resize_cursor_shown = true;
    return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    static_cast<View*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean place_child(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data)
{
    const auto* views = static_cast<const Views*>(data);
    return child_rectangle(*views, widget, allocation->x, allocation->y, allocation->width, allocation->height);
}

void quit_loop(GtkWidget*, gpointer)
{
    gtk_main_quit();
}

WebKitSettings* view_settings(Rendering rendering)
{
    WebKitSettings* settings = webkit_settings_new();
    apply_rendering(settings, rendering);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    return settings;
}

// Without a GPU render node the engine's GPU painting runs on a software GL, where each
// painting thread's GL context and caches cost tens of MiB in the web process; its CPU painter
// does the same work without them. Read by the web processes we start, not by the user's shells;
// a value the user set wins.
void paint_on_the_cpu_without_a_gpu()
{
    constexpr const char* NAME = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    if (std::getenv(NAME))
        return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD"))
            return;
    sys::keep_from_children(NAME);
    ::setenv(NAME, "1", 1);
}

// GSettings saves through dconf, which needs the session bus; without one (no address, no bus in
// the runtime folder, nothing to start one with) every write fails with a warning, a dozen each
// time the file chooser opens. The in-memory backend keeps the settings for the run instead,
// which is all that could be had. Read by us and the web processes we start, not by the user's
// shells; a backend the user chose wins.
void keep_settings_in_memory_without_a_session_bus()
{
    constexpr const char* NAME = "GSETTINGS_BACKEND";
    if (std::getenv(NAME) || std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return;
    std::error_code error;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", error))
        return;
    // GLib starts a bus through dbus-launch when it can.
    const char* path = std::getenv("PATH");
    if (!sys::find_executable("dbus-launch", path ? path : "").empty())
        return;
    sys::keep_from_children(NAME);
    ::setenv(NAME, "memory", 1);
}

// The window that stands for one view.
GtkWidget* new_window(const char* title, int width, int height)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    return window;
}

// The engine repaints a focused input's caret on every blink, and the terminal's invisible input
// keeps the focus, so an idle window never rests. With blinking switched off the engine repaints
// more, not less; a blink period of a day leaves the caret drawn (typing shows it again) and the
// window quiet. The web process takes the GTK settings from this one.
void blink_the_caret_daily()
{
    constexpr int DAY_MS = 24 * 60 * 60 * 1000;
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", DAY_MS, nullptr);
}

} // namespace

bool open_display()
{
    keep_settings_in_memory_without_a_session_bus();
    if (!gtk_init_check(nullptr, nullptr))
        return false;
    blink_the_caret_daily();
    return true;
}

DesktopApp::DesktopApp(shell::InvokeHandler handler)
    : m_handler(std::move(handler))
    , m_x11(GDK_IS_X11_DISPLAY(gdk_display_get_default()))
{
    // Started first: the context and the web process take far longer to come up.
    auto* first_files = new std::shared_ptr<FirstFiles>(decompress_first_files(std::string(MAIN_PATH)));
    paint_on_the_cpu_without_a_gpu();
    const auto data_dir = app_data_dir();
    m_views.rendering = rendering_for(gdk_display_get_default(), data_dir ? *data_dir : std::filesystem::path());
    m_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(m_context, std::string(SCHEME).c_str(), serve_asset, first_files,
        [](gpointer data) { delete static_cast<std::shared_ptr<FirstFiles>*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    // Secure: crypto.randomUUID and the clipboard need a secure context. CORS-enabled: module
    // scripts and lazily loaded chunks are fetched in CORS mode.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(SCHEME).c_str());
    // Our pages' push streams; only this context's (local) views load it, never a child view.
    if (const auto directory = page_extension_directory())
        webkit_web_context_set_web_extensions_directory(m_context, directory->c_str());
}

DesktopApp::~DesktopApp() = default;

Result<std::filesystem::path> DesktopApp::app_data_dir()
{
    return shell::default_app_data_dir();
}

std::filesystem::path DesktopApp::resource_dir()
{
    // The path read at start-up: once an update replaced the file, /proc/self/exe says "(deleted)".
    const auto& executable = plugins::executable_path();
    return executable.empty() ? std::filesystem::path() : executable.parent_path() / "resources";
}

void DesktopApp::add_event_sink(EventSink sink)
{
    std::lock_guard lock(m_sinks_mutex);
    m_sinks.push_back(std::move(sink));
}

Result<void> DesktopApp::emit(std::string_view event, const Json& payload)
{
    std::vector<EventSink> sinks;
    {
        std::lock_guard lock(m_sinks_mutex);
        sinks = m_sinks;
    }
    for (const auto& sink : sinks)
        sink(event, payload);
    {
        std::lock_guard lock(m_views.labels_mutex);
        if (m_views.local_count == 0)
            return fail("No window is open to show the event " + std::string(event));
    }
    post_to_gui([this, message = shell::event_message(event, payload)] {
        for (auto& [label, view] : m_views.local)
            queue_script(*view, receive_script(message));
    });
    return {};
}

void DesktopApp::post_to_gui(std::function<void()> work)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_work_mutex);
        m_work.push_back(std::move(work));
        schedule = !std::exchange(m_drain_scheduled, true);
    }
    // One idle source drains everything queued so far, in order.
    if (schedule)
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                static_cast<DesktopApp*>(data)->drain_gui_work();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
}

void DesktopApp::drain_gui_work()
{
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(m_work_mutex);
        work.swap(m_work);
        m_drain_scheduled = false;
    }
    for (auto& item : work) {
        try {
            item();
        } catch (const std::exception& error) {
            logging::write_line(std::string("desktop: GUI work failed: ") + error.what());
        }
    }
    flush_scripts();
}

void DesktopApp::queue_script(View& view, std::string script)
{
    view.pending.push_back(PageItem { .script = std::move(script) });
}

bool DesktopApp::queue_message(const std::string& label, std::uint64_t generation, PageItem item)
{
    const auto it = m_views.local.find(label);
    if (it == m_views.local.end() || it->second->generation != generation)
        return false;
    it->second->pending.push_back(std::move(item));
    return true;
}

void DesktopApp::flush_scripts()
{
    for (auto& [label, view] : m_views.local) {
        if (view->loading || view->pending.empty())
            continue;
        const auto items = std::exchange(view->pending, {});
        // A view that left our scheme (it cannot, but be sure) gets nothing.
        const char* uri = webkit_web_view_get_uri(view->web_view);
        if (!is_local_uri(uri ? uri : ""))
            continue;
        if (view->push.stream) {
            view->push.stream->send(stream_frames(items));
            continue;
        }
        // One call per turn; a script that throws does not stop the next. (evaluate_javascript
        // run right after a load stalled the page's own tasks under load; this call does not.)
        const std::string body = script_batch(items);
        ++view->push.batches_run;
        webkit_web_view_call_async_javascript_function(view->web_view, body.data(), static_cast<gssize>(body.size()),
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

std::vector<std::string> DesktopApp::webview_labels()
{
    std::lock_guard lock(m_views.labels_mutex);
    return { m_views.labels.begin(), m_views.labels.end() };
}

Result<void> DesktopApp::eval_webview(const std::string& label, const std::string& script)
{
    {
        std::lock_guard lock(m_views.labels_mutex);
        if (!m_views.labels.contains(label))
            return fail("webview '" + label + "' not found");
    }
    // Queued with events and channel messages, so it keeps their order.
    // A global eval, as if the page ran it itself.
    post_to_gui([this, label, call = "(0, eval)(" + shell::to_page_text(Json(script)) + ");"] {
        if (const auto it = m_views.local.find(label); it != m_views.local.end())
            queue_script(*it->second, call);
        else if (auto* child = find_child(m_views, label))
            // Fire and forget: a remote page's answer is not ours to read.
            webkit_web_view_evaluate_javascript(
                child->web_view, call.data(), static_cast<gssize>(call.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    return {};
}

Result<void> DesktopApp::show_window(const std::string& label)
{
    {
        std::lock_guard lock(m_views.labels_mutex);
        if (!m_views.labels.contains(label))
            return fail("window '" + label + "' not found");
    }
    post_to_gui([this, label] {
        if (const auto it = m_views.local.find(label); it != m_views.local.end())
            gtk_widget_show(it->second->window);
    });
    return {};
}

Result<void> DesktopApp::focus_window(const std::string& label)
{
    {
        std::lock_guard lock(m_views.labels_mutex);
        if (!m_views.labels.contains(label))
            return fail("window '" + label + "' not found");
    }
    post_to_gui([this, label] {
        // Focus only: a minimized window is not asked to come back (the window manager decides).
        if (const auto it = m_views.local.find(label); it != m_views.local.end())
            if (GdkWindow* surface = gtk_widget_get_window(it->second->window))
                gdk_window_focus(surface, GDK_CURRENT_TIME);
    });
    return {};
}

WebKitWebView* DesktopApp::find_view(const std::string& label)
{
    return find_web_view(m_views, label);
}

std::unique_ptr<View> DesktopApp::new_local_view(const std::string& label, Rendering rendering)
{
    auto view = std::make_unique<View>();
    view->app = this;
    view->label = label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, ("script-message-with-reply-received::" + std::string(MESSAGE_HANDLER)).c_str(),
        G_CALLBACK(on_script_message), view.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(MESSAGE_HANDLER).c_str(), nullptr);
    WebKitSettings* settings = view_settings(rendering);
    view->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
        "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_load_changed), view.get());
    set_default_window_icon();
    return view;
}

void DesktopApp::register_view(std::unique_ptr<View> view)
{
    {
        std::lock_guard lock(m_views.labels_mutex);
        m_views.labels.insert(view->label);
        ++m_views.local_count;
    }
    const std::string label = view->label;
    m_views.local.emplace(label, std::move(view));
}

void DesktopApp::open_main_window()
{
    auto view = new_local_view("main", m_views.rendering);
    // Undecorated and not centred: the system places it; the page draws its own title bar.
    view->window = new_window(std::string(shell::PRODUCT_NAME).c_str(), MAIN_WIDTH, MAIN_HEIGHT);
    GdkGeometry hints {};
    hints.min_width = MIN_WIDTH;
    hints.min_height = MIN_HEIGHT;
    gtk_window_set_geometry_hints(GTK_WINDOW(view->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(view->window), FALSE);
    // Child web views sit in the overlay above the page, each where the page placed it.
    view->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(view->overlay), GTK_WIDGET(view->web_view));
    gtk_container_add(GTK_CONTAINER(view->window), view->overlay);
    g_signal_connect(view->overlay, "get-child-position", G_CALLBACK(place_child), &m_views);
    g_signal_connect(view->web_view, "button-press-event", G_CALLBACK(on_button_press), view.get());
    g_signal_connect(view->web_view, "motion-notify-event", G_CALLBACK(on_motion), view.get());
    accept_file_drops(*view);
    g_signal_connect(view->window, "window-state-event", G_CALLBACK(on_window_state), view.get());
    g_signal_connect(view->window, "destroy", G_CALLBACK(on_view_destroyed), view.get());
    g_signal_connect(view->window, "destroy", G_CALLBACK(quit_loop), nullptr);

    webkit_web_view_load_uri(view->web_view, std::string(MAIN_URL).c_str());
    gtk_widget_show_all(view->window);
    gtk_window_present(GTK_WINDOW(view->window));
    register_view(std::move(view));
}

void DesktopApp::forget_view(View& view)
{
    {
        std::lock_guard lock(m_views.labels_mutex);
        m_views.labels.erase(view.label);
        --m_views.local_count;
    }
    view.channel_windows->close_all();
    view.push = {};
    // A stream still being offered finds the view moved on.
    ++view.generation;
    // The View itself stays allocated: GTK callbacks still hold its address.
    m_views.local.at(view.label).release();
    m_views.local.erase(view.label);
}

// The channel of one call from a local view's page. Delivers in order through the GUI queue and
// holds the sender while the page is behind on its bytes; stops once the page that opened it is
// gone.
class ViewChannel final : public shell::Channel {
public:
    ViewChannel(DesktopApp* app, std::string label, std::uint64_t generation, std::uint64_t id,
        std::shared_ptr<shell::SendWindow> window, std::shared_ptr<std::atomic<bool>> binary)
        : m_app(app), m_label(std::move(label)), m_generation(generation), m_id(id), m_window(std::move(window))
        , m_binary(std::move(binary))
    {
    }
    bool send_bytes(std::string_view bytes) override
    {
        m_window->sent(bytes.size());
        // Raw once the page's stream is up; base64 for a page that takes scripts.
        PageItem item { .channel = m_id, .bytes = std::string(bytes) };
        if (m_binary->load())
            return deliver(std::move(item));
        return deliver(PageItem { .script = item_script(item) });
    }
    bool send_json(const Json& value) override
    {
        return deliver(PageItem { .script = receive_script(shell::channel_json_message(m_id, value)) });
    }
    // A page that is gone takes no more bytes: the next send fails and ends the sender.
    bool wait_for_room(std::chrono::milliseconds timeout) override
    {
        return !m_alive->load() || m_window->wait_for_room(timeout);
    }

private:
    bool deliver(PageItem item)
    {
        // A closed window is a page that has gone, known before the GUI queue gets there.
        if (!m_alive->load() || m_window->closed())
            return false;
        m_app->post_to_gui([app = m_app, label = m_label, generation = m_generation, alive = m_alive,
                               item = std::move(item)]() mutable {
            if (!app->queue_message(label, generation, std::move(item)))
                alive->store(false);
        });
        return true;
    }
    DesktopApp* m_app;
    std::string m_label;
    std::uint64_t m_generation;
    std::uint64_t m_id;
    std::shared_ptr<shell::SendWindow> m_window;
    std::shared_ptr<std::atomic<bool>> m_binary;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

void DesktopApp::on_page_call(View& view, const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context)
{
    const char* uri = webkit_web_view_get_uri(view.web_view);
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    // The reply goes back on the GUI thread, wherever the command finished.
    auto send = [this, reply, context](Result<Json> result) {
        post_to_gui([reply, context, text = shell::reply_message(result)] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    };
    if (!is_local_uri(uri ? uri : "")) {
        send(fail("calls are only accepted from the application's own pages"));
        return;
    }
    // Parsed once, then read as each kind of message in turn.
    auto message = json::parse(text);
    if (message) {
        if (const auto ack = shell::parse_channel_ack(*message)) {
            view.channel_windows->acknowledge(ack->channel, ack->bytes);
            send(Json(nullptr));
            return;
        }
        if (const auto document_id = parse_push_request(*message)) {
            start_push(view, *document_id);
            send(Json(nullptr));
            return;
        }
    }
    auto call = shell::read_page_call(std::move(message));
    if (!call) {
        send(fail(call.error()));
        return;
    }
    const bool shell_operation = plugins::is_shell_operation(call->command);
    auto opener = [this, label = view.label, generation = view.generation, windows = view.channel_windows,
                      binary = view.push.binary](const Json& reference) -> shell::ChannelPtr {
        const auto id = shell::channel_reference_id(reference);
        if (!id)
            return nullptr;
        return std::make_shared<ViewChannel>(this, label, generation, *id, windows->open(*id), binary);
    };
    if (shell_operation) {
        run_shell_operation(
            m_views, view, m_operations, runtime(), std::move(*call), std::move(opener), std::move(send));
        return;
    }
    shell::invoke_from_page(*this, m_handler, std::move(*call), view.label, std::move(opener), std::move(send));
}

} // namespace desktop
