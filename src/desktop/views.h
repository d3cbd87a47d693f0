// The windows and views of the desktop shell: local views of our page, each in a window of its
// own, and child views of remote content placed over a window's page.
#pragma once

#include "desktop/page_push.h"
#include "desktop/rendering.h"
#include "shell/send_window.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDragContext GdkDragContext;

namespace desktop {

class DesktopApp;

// Our scheme for local content; `brambleyard` itself is the deep-link scheme.
inline constexpr std::string_view SCHEME = "bramble-ui";

// True for content of our scheme; everything else counts as remote.
bool is_local_uri(std::string_view uri);

// One view showing local content in its window.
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
    // What waits for the page, in order; it goes out once per turn of the loop.
    std::vector<PageItem> pending;
    // How the current page gets it: scripts, or its push stream once that is up.
    PagePush push;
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
    std::string label;
    std::string parent;
    WebKitWebView* web_view = nullptr;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Every view of the shell. The maps and the context are the GUI thread's; the labels are read
// from any thread under their mutex.
struct Views {
    std::map<std::string, std::unique_ptr<View>> local;
    std::map<std::string, std::unique_ptr<ChildView>> children;
    // The network session of remote pages, made when the first child view is.
    WebKitWebContext* child_context = nullptr;
    // Chosen once at start-up for every view, local or child.
    Rendering rendering = Rendering::Composited;

    std::mutex labels_mutex; // guards labels and local_count
    std::set<std::string> labels;
    std::size_t local_count = 0;
};

// GUI thread only from here on.
ChildView* find_child(Views& views, const std::string& label);
// The web view of a local or child view, or null.
WebKitWebView* find_web_view(Views& views, const std::string& label);
bool has_view(const Views& views, const std::string& label);
// For the overlay's placement of child views: false when the widget is no child view.
bool child_rectangle(const Views& views, GtkWidget* widget, int& x, int& y, int& width, int& height);
void forget_child(Views& views, const std::string& label);

} // namespace desktop
