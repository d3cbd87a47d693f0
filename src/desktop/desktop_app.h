// The desktop window shell on GTK 3 and WebKitGTK: the window "main" showing the embedded page
// from our own URI scheme, the page's message handler, events and per-call channels.
// Every GTK and WebKit call happens on the GUI thread; other threads post work to its loop.
#pragma once

#include "core/events.h"
#include "plugins/updater.h"
#include "shell/app.h"
#include "shell/page_protocol.h"
#include "shell/send_window.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;
typedef struct _GdkDragContext GdkDragContext;

namespace desktop {

// The page's answer to an operation that returns nothing: null, or the error text.
inline Result<Json> null_or_error(const Result<void>& result)
{
    return result ? Result<Json>(Json(nullptr)) : Result<Json>(fail(result.error()));
}

// The default window icon: 32 x 32 RGBA, decoded from config/icons/32x32.png at build time.
extern const unsigned char WINDOW_ICON_RGBA[32 * 32 * 4];

// Our scheme for local content; `brambleyard` itself is the deep-link scheme.
inline constexpr std::string_view SCHEME = "bramble-ui";
inline constexpr std::string_view MAIN_URL = "bramble-ui://app/index.html";
inline constexpr std::string_view MESSAGE_HANDLER = "brambleyard";

// True for content of our scheme; everything else counts as remote.
bool is_local_uri(std::string_view uri);

// The absolute paths of the file: addresses of a text/uri-list, in order; comments, blank lines,
// other schemes and addresses of other hosts are left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// Opens the display; false when there is none.
bool open_display();

class DesktopApp final : public shell::App {
public:
    using EventSink = ::EventSink;

    // Call on the GUI thread after the display is open.
    explicit DesktopApp(shell::InvokeHandler handler);
    ~DesktopApp() override;

    Result<std::filesystem::path> app_data_dir() override;
    std::filesystem::path resource_dir() override;
    Result<void> emit(std::string_view event, const Json& payload) override;
    void post_to_gui(std::function<void()> work) override;
    std::vector<std::string> webview_labels() override;
    Result<void> eval_webview(const std::string& label, const std::string& script) override;
    Result<void> show_window(const std::string& label) override;
    Result<void> focus_window(const std::string& label) override;
    Result<std::vector<shell::Monitor>> monitors() override;
    Result<std::optional<shell::Monitor>> primary_monitor() override;
    std::vector<std::string> window_labels() override;
    Result<void> create_overlay_window(const shell::OverlayWindow& window) override;
    void close_window(const std::string& label) override;
    void sync_display() override;

    // Events also go to these (the test bridge); any thread.
    void add_event_sink(EventSink sink);

    // GUI thread only from here on.
    // The window "main" with the embedded page; the loop ends when it is closed.
    void open_main_window();
    WebKitWebView* find_view(const std::string& label);

    // One view showing local content; public for the GTK callbacks.
    struct View {
        DesktopApp* app = nullptr;
        std::string label;
        GtkWidget* window = nullptr;
        WebKitWebView* web_view = nullptr;
        // Counts page loads, so channels of an earlier page stop delivering.
        std::uint64_t generation = 0;
        // The flow control of the current page's channels; a new page gets a new set.
        std::shared_ptr<shell::ChannelWindows> channel_windows = std::make_shared<shell::ChannelWindows>();
        bool loading = true;
        std::vector<std::string> pending_scripts;
        // Holds the web view and the child views placed over it.
        GtkWidget* overlay = nullptr;
        // The last button press on the view: moves start from it.
        unsigned last_button = 0;
        double last_x_root = 0;
        double last_y_root = 0;
        std::uint32_t last_time = 0;
        bool fullscreen = false;
        // A resize cursor of the edge band is on the view's window.
        bool resize_cursor_shown = false;
        // The files of the drag over the view, as its data came in; a drop of files is ours.
        GdkDragContext* drag = nullptr;
        std::vector<std::string> drag_paths;
        bool drop_pending = false;
        // What a drag of files out of the view hands over.
        std::string outgoing_uris;
        // Set by close_window, so a close by anyone else can be told apart.
        bool closing = false;
        std::function<void()> on_closed_elsewhere;
    };
    // A child web view for remote content, placed over a window's page.
    struct ChildView {
        DesktopApp* app = nullptr;
        std::string label;
        std::string parent;
        WebKitWebView* web_view = nullptr;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    void on_page_call(View& view, const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);
    void forget_view(View& view);
    // The shell's own operations, checked by the permission set; answered through `send`.
    void on_shell_call(View& view, shell::PageCall call, shell::ChannelOpener open_channel,
        std::function<void(Result<Json>)> send);
    // Files dropped at (x, y) of the view's widget: the broadcast "shell:drag-drop".
    void report_file_drop(View& view, const std::vector<std::string>& paths, double x, double y);
    ChildView* find_child(const std::string& label);
    // For the overlay's placement of child views.
    bool child_rectangle(GtkWidget* widget, int& x, int& y, int& width, int& height);
    void forget_child(const std::string& label);
    // Runs the queued scripts of every view that is not loading.
    void flush_scripts();

    // The families of the shell's operations that act on windows and views (desktop/operations.cpp
    // holds the table of every operation).
    Result<Json> run_window_operation(View& view, const std::string& operation, const Json& arguments);
    Result<Json> run_webview_operation(View& view, const std::string& operation, const Json& arguments);
    void open_dialog(View& view, const Json& arguments, std::function<void(Result<Json>)> send);
    // A drag of files out of a view.
    Result<Json> start_file_drag(View& view, const Json& arguments);
    Result<Json> run_shortcut_operation(const std::string& operation, const Json& arguments,
        const shell::ChannelOpener& open_channel);
    const std::shared_ptr<plugins::UpdaterState>& updater() const { return m_updater; }

private:
    // A view of our page with the message handler; not yet in a window.
    std::unique_ptr<View> new_local_view(const std::string& label);
    void register_view(std::unique_ptr<View> view);
    void drain_gui_work();
    // Queues a script for a local view; flushed once per turn of the loop.
    void queue_script(View& view, std::string script);
    // False when the view is gone or shows another page than the one at `generation`.
    bool queue_message(const std::string& label, std::uint64_t generation, const std::string& message);
    WebKitWebContext* child_context();
    // Drags of files onto a view.
    void accept_file_drops(View& view);

    shell::InvokeHandler m_handler;
    WebKitWebContext* m_context = nullptr;

    // GUI thread only.
    std::map<std::string, std::unique_ptr<View>> m_views;
    std::map<std::string, std::unique_ptr<ChildView>> m_children;
    WebKitWebContext* m_child_context = nullptr;

    std::mutex m_labels_mutex; // guards m_labels and m_local_views
    std::set<std::string> m_labels;
    std::size_t m_local_views = 0;

    std::mutex m_sinks_mutex; // guards m_sinks
    std::vector<EventSink> m_sinks;

    std::mutex m_work_mutex; // guards m_work and m_drain_scheduled
    std::deque<std::function<void()>> m_work;
    bool m_drain_scheduled = false;

    std::shared_ptr<plugins::UpdaterState> m_updater = std::make_shared<plugins::UpdaterState>();
};

} // namespace desktop
