// The desktop window shell on GTK 3 and WebKitGTK: the window "main" showing the embedded page
// from our own URI scheme, the page's message handler, events and per-call channels.
// Every GTK and WebKit call happens on the GUI thread; other threads post work to its loop.
#pragma once

#include "shell/app.h"
#include "shell/page_protocol.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace desktop {

// Our scheme for local content; `brambleyard` itself is the deep-link scheme.
inline constexpr std::string_view SCHEME = "bramble-ui";
inline constexpr std::string_view MAIN_URL = "bramble-ui://app/index.html";
inline constexpr std::string_view MESSAGE_HANDLER = "brambleyard";

// True for content of our scheme; everything else counts as remote.
bool is_local_uri(std::string_view uri);

// Opens the display; false when there is none.
bool open_display();

class DesktopApp final : public shell::App {
public:
    using EventSink = std::function<void(std::string_view event, const Json& payload)>;

    // Call on the GUI thread after the display is open.
    explicit DesktopApp(shell::InvokeHandler handler);
    ~DesktopApp() override;

    Result<std::filesystem::path> app_data_dir() override;
    std::filesystem::path resource_dir() override;
    void emit(std::string_view event, const Json& payload) override;
    void post_to_gui(std::function<void()> work) override;
    std::vector<std::string> webview_labels() override;
    Result<void> eval_webview(const std::string& label, const std::string& script) override;
    Result<void> show_window(const std::string& label) override;
    Result<void> focus_window(const std::string& label) override;

    // Events also go to these (the test bridge); any thread.
    void add_event_sink(EventSink sink);

    // GUI thread only from here on.
    // The window "main" with the embedded page; the loop ends when it is closed.
    void open_main_window();
    // A window with a view for remote content: its own content manager, no message handler,
    // no events. For the Browser tool's views; the caller owns the window.
    GtkWidget* open_remote_window(const std::string& url, WebKitWebView** view);
    WebKitWebView* find_view(const std::string& label);

    // One view showing local content; public for the GTK callbacks.
    struct View {
        DesktopApp* app = nullptr;
        std::string label;
        GtkWidget* window = nullptr;
        WebKitWebView* web_view = nullptr;
        // Counts page loads, so channels of an earlier page stop delivering.
        std::uint64_t generation = 0;
        bool loading = true;
        std::vector<std::string> pending_scripts;
    };
    void on_page_call(View& view, const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);
    void forget_view(View& view);
    // Runs the queued scripts of every view that is not loading.
    void flush_scripts();

private:
    void drain_gui_work();
    // Queues a script for a local view; flushed once per turn of the loop.
    void queue_script(View& view, std::string script);
    // False when the view is gone or shows another page than the one at `generation`.
    bool queue_message(const std::string& label, std::uint64_t generation, const std::string& message);

    shell::InvokeHandler m_handler;
    WebKitWebContext* m_context = nullptr;

    // GUI thread only.
    std::map<std::string, std::unique_ptr<View>> m_views;

    std::mutex m_labels_mutex; // guards m_labels
    std::set<std::string> m_labels;

    std::mutex m_sinks_mutex; // guards m_sinks
    std::vector<EventSink> m_sinks;

    std::mutex m_work_mutex; // guards m_work and m_drain_scheduled
    std::deque<std::function<void()>> m_work;
    bool m_drain_scheduled = false;
};

} // namespace desktop
