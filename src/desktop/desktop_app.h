// The desktop window shell on GTK 3 and WebKitGTK: the window "main" showing the embedded page
// from our own URI scheme, the page's message handler, events and per-call channels.
// Every GTK and WebKit call happens on the GUI thread; other threads post work to its loop.
#pragma once

#include "core/events.h"
#include "desktop/operations.h"
#include "desktop/views.h"
#include "shell/app.h"
#include "shell/page_protocol.h"
#include "shell/send_window.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace desktop {

// The default window icon: 32 x 32 RGBA, decoded from config/icons/32x32.png at build time.
extern const unsigned char WINDOW_ICON_RGBA[32 * 32 * 4];

inline constexpr std::string_view MAIN_URL = "bramble-ui://app/index.html";
inline constexpr std::string_view MESSAGE_HANDLER = "brambleyard";

// The absolute paths of the file: addresses of a text/uri-list, in order; comments, blank lines,
// other schemes and addresses of other hosts are left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// Drags of files onto a local view; GUI thread only.
void accept_file_drops(View& view);
// Files dropped at (x, y) of the view's widget: the broadcast "shell:drag-drop".
void report_file_drop(View& view, const std::vector<std::string>& paths, double x, double y);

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
    Result<std::optional<std::filesystem::path>> take_still() override;

    // Events also go to these (the test bridge); any thread.
    void add_event_sink(EventSink sink);

    // GUI thread only from here on.
    // The window "main" with the embedded page; the loop ends when it is closed.
    void open_main_window();
    WebKitWebView* find_view(const std::string& label);

    // For the GTK callbacks of a view.
    void on_page_call(View& view, const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);
    void forget_view(View& view);
    // Runs the queued scripts of every view that is not loading.
    void flush_scripts();

private:
    friend class ViewChannel; // queues its messages for the view

    // A view of our page with the message handler; not yet in a window.
    std::unique_ptr<View> new_local_view(const std::string& label, Rendering rendering);
    void register_view(std::unique_ptr<View> view);
    void drain_gui_work();
    // Queues a script for a local view; flushed once per turn of the loop.
    void queue_script(View& view, std::string script);
    // False when the view is gone or shows another page than the one at `generation`.
    bool queue_message(const std::string& label, std::uint64_t generation, PageItem item);
    // The page asked for its push stream (desktop/page_push.h).
    void start_push(View& view, const std::string& document_id);

    shell::InvokeHandler m_handler;
    WebKitWebContext* m_context = nullptr;

    Views m_views;

    std::mutex m_sinks_mutex; // guards m_sinks
    std::vector<EventSink> m_sinks;

    std::mutex m_work_mutex; // guards m_work and m_drain_scheduled
    std::deque<std::function<void()>> m_work;
    bool m_drain_scheduled = false;

    // Whether GDK talks to an X server; set at the start, read from any thread.
    bool m_x11 = true;

    // GUI thread only.
    OperationsState m_operations;
};

} // namespace desktop
