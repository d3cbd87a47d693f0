// Files dragged onto the real window and out of it, and its edges resized, with a real pointer
// driven through XTest.
#include "desktop/desktop_app.h"

#include "desktop/app_window.h"
#include "desktop/x_input.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/extensions/XTest.h>

#include <chrono>

namespace {

TEST(FileDrops, UriListGivesTheLocalPathsInOrder)
{
    struct Case {
        const char* name;
        const char* list;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        { "two files, CRLF", "file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n", { "/tmp/a.txt", "/tmp/b.txt" } },
        { "escapes decoded", "file:///tmp/with%20space/%C3%BC%27q.png", { "/tmp/with space/ü'q.png" } },
        { "comments and blank lines", "# from the file manager\n\n  file:///a\n#file:///b\n", { "/a" } },
        { "localhost is here", "file://localhost/etc/hosts", { "/etc/hosts" } },
        { "other hosts and schemes", "file://elsewhere/etc/hosts\nhttps://example.test/x\nfile:relative\n", {} },
        { "nothing", "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::paths_from_uri_list(c.list), c.paths);
    }
}

constexpr int SIDE_X = 1320;

// A small window beside the main one, at a known place on the screen, once it is there.
GtkWidget* side_window(int y)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
    gtk_window_move(GTK_WINDOW(window), SIDE_X, y);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    EXPECT_TRUE(pump([&] {
        int x = -1, top = -1;
        if (GdkWindow* surface = gtk_widget_get_window(box); surface && gtk_widget_get_mapped(box))
            gdk_window_get_origin(surface, &x, &top);
        return x == SIDE_X && top == y;
    })) << "the side window is not in place";
    return window;
}

// The last place a drag target saw the pointer at.
struct DragMotion {
    GtkWidget* target = nullptr;
    int x = -1, y = -1;
};

gboolean record_drag_motion(GSignalInvocationHint*, guint, const GValue* values, gpointer data)
{
    auto* motion = static_cast<DragMotion*>(data);
    motion->target = GTK_WIDGET(g_value_get_object(&values[0]));
    motion->x = g_value_get_int(&values[2]);
    motion->y = g_value_get_int(&values[3]);
    return TRUE;
}

class XTestWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display))
            GTEST_SKIP() << "no X11 display";
        m_x = GDK_DISPLAY_XDISPLAY(display);
        m_motion_signal = g_signal_lookup("drag-motion", GTK_TYPE_WIDGET);
        m_motion_hook = g_signal_add_emission_hook(m_motion_signal, 0, record_drag_motion, &m_motion, nullptr);
        if (!s_app) {
            s_app = started_app();
            s_app->open_main_window();
        }
        m_view = s_app->find_view("main");
        m_window = gtk_widget_get_toplevel(GTK_WIDGET(m_view));
        // Other tests' windows sit at the same place; this one goes on top.
        gtk_window_move(GTK_WINDOW(m_window), 0, 0);
        gtk_widget_show(m_window);
        gdk_window_raise(gtk_widget_get_window(m_window));
        ASSERT_TRUE(pump([&] { return evaluate(m_view, "return typeof window.__brambleyardIpc?.receive") == "function"; }));
        // A page still starting answers a drag's first position only when it is done.
        ASSERT_TRUE(pump([&] { return evaluate(m_view, "return document.querySelector('main') !== null") == true; }, std::chrono::seconds(60)));
        // What the page receives: the shell's drop events and HTML drops, which a pane would accept.
        ASSERT_EQ(evaluate(m_view, R"(
            window.__drops = { events: [], html: 0 };
            const ipc = window.__brambleyardIpc;
            if (!ipc.dropRecorder) { const receive = ipc.receive.bind(ipc); ipc.dropRecorder = true;
                ipc.receive = (m) => { if (m.event === 'shell:drag-drop') window.__drops.events.push(m.payload); receive(m); };
                document.addEventListener('dragover', (e) => e.preventDefault(), true);
                document.addEventListener('drop', (e) => { e.preventDefault(); window.__drops.html++; }, true); }
            return true)"),
            true);
    }
    void TearDown() override
    {
        if (m_motion_hook)
            g_signal_remove_emission_hook(m_motion_signal, m_motion_hook);
    }
    // Lets go once the target saw the drag at (x, y) in its own pixels. A drag source sends the
    // next position only after the target answered the last one, so on a loaded machine an early
    // release drops at a point the pointer passed long ago.
    void release_over(GtkWidget* target, int x, int y)
    {
        EXPECT_TRUE(pump([&] { return m_motion.target == target && m_motion.x == x && m_motion.y == y; }))
            << "last seen at " << m_motion.x << "," << m_motion.y;
        button(false);
    }
    void move_to(int x, int y) { XInput { m_x }.move_to(x, y); }
    void button(bool down) { XInput { m_x }.button(1, down); }
    // Moves in steps, as a hand does: drags need motion to notice the pointer.
    void glide(int from_x, int from_y, int to_x, int to_y)
    {
        for (int step = 1; step <= 12; ++step)
            move_to(from_x + (to_x - from_x) * step / 12, from_y + (to_y - from_y) * step / 12);
    }
    static inline desktop::DesktopApp* s_app = nullptr;
    Display* m_x = nullptr;
    guint m_motion_signal = 0;
    gulong m_motion_hook = 0;
    DragMotion m_motion;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_window = nullptr;
};

struct Outgoing {
    std::string uris;
};

TEST_F(XTestWindow, DroppedFilesReachThePageOnceAsTheShellEvent)
{
    TempDir files;
    files.write("a b.txt", "a");
    files.write("c.txt", "c");
    Outgoing outgoing;
    for (const char* name : { "a b.txt", "c.txt" }) {
        gchar* uri = g_filename_to_uri((files.path / name).c_str(), nullptr, nullptr);
        outgoing.uris += std::string(uri) + "\r\n";
        g_free(uri);
    }
    GtkWidget* source = side_window(100);
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(source));
    GtkTargetEntry entry { const_cast<gchar*>("text/uri-list"), 0, 0 };
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
        const auto* outgoing = static_cast<Outgoing*>(user);
        gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
            reinterpret_cast<const guchar*>(outgoing->uris.data()), static_cast<int>(outgoing->uris.size()));
    }), &outgoing);

    move_to(SIDE_X + 100, 175);
    button(true);
    glide(SIDE_X + 100, 175, 400, 300);
    move_to(401, 301);
    move_to(400, 300);
    release_over(GTK_WIDGET(m_view), 400, 300);

    const Unordered wanted { { { "paths", { (files.path / "a b.txt").string(), (files.path / "c.txt").string() } },
        { "position", { { "x", 400 }, { "y", 300 } } } } };
    EXPECT_TRUE(pump([&] { return evaluate(m_view, "return window.__drops.events") == wanted; }, std::chrono::seconds(5)))
        << evaluate(m_view, "return window.__drops").dump();
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(evaluate(m_view, "return window.__drops"), (Unordered { { "events", wanted }, { "html", 0 } }));
    gtk_widget_destroy(source);
}

TEST_F(XTestWindow, TextDragsStayThePagesOwnDrops)
{
    GtkWidget* source = side_window(100);
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(source));
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_text_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        gtk_selection_data_set_text(data, "echo hi", -1);
    }), nullptr);
    move_to(SIDE_X + 100, 175);
    button(true);
    glide(SIDE_X + 100, 175, 500, 320);
    move_to(500, 321);
    release_over(GTK_WIDGET(m_view), 500, 321);
    EXPECT_TRUE(pump([&] { return evaluate(m_view, "return window.__drops.html") == 1; }, std::chrono::seconds(5)))
        << evaluate(m_view, "return window.__drops").dump();
    EXPECT_EQ(evaluate(m_view, "return window.__drops.events"), Unordered::array());
    gtk_widget_destroy(source);
}

struct Received {
    std::vector<std::string> uris;
};

TEST_F(XTestWindow, FilesDragOutOfTheWindowAsAddresses)
{
    TempDir files;
    files.write("out.txt", "x");
    const std::string path = (files.path / "out.txt").string();
    auto start = [&](const Json& arguments) { return call_from_page(m_view, "shell:drag.start_drag", arguments); };
    struct Refused {
        Json arguments;
        const char* error;
    };
    const Refused refused[] = {
        { Json::object(), "missing required key paths" },
        { { { "paths", Json::array() } }, "missing required key paths" },
        { { { "paths", { "relative.txt" } } }, "not an absolute path" },
        { { { "paths", { (files.path / "gone.txt").string() } } }, "No such file or directory" },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.arguments.dump());
        const auto reply = start(r.arguments);
        EXPECT_NE(reply.value("error", "").find(r.error), std::string::npos) << reply.dump();
    }

    GtkWidget* target = side_window(400);
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(target));
    GtkTargetEntry entry { const_cast<gchar*>("text/uri-list"), 0, 0 };
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, &entry, 1, GDK_ACTION_COPY);
    Received received;
    g_signal_connect(box, "drag-data-received", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* data, guint, guint, gpointer user) {
        gchar** uris = gtk_selection_data_get_uris(data);
        for (gchar** uri = uris; uri && *uri; ++uri)
            static_cast<Received*>(user)->uris.emplace_back(*uri);
        g_strfreev(uris);
    }), &received);

    move_to(600, 400);
    button(true);
    EXPECT_EQ(start({ { "paths", { path } } }), (Unordered { { "ok", true }, { "value", nullptr } }));
    glide(600, 400, SIDE_X + 100, 475);
    move_to(SIDE_X + 101, 476);
    release_over(box, 101, 76);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    const std::vector<std::string> wanted { uri };
    g_free(uri);
    EXPECT_TRUE(pump([&] { return received.uris == wanted; }, std::chrono::seconds(5))) << received.uris.size();
    gtk_widget_destroy(target);
}

TEST_F(XTestWindow, EdgesShowResizeCursorsAndAPressThereResizes)
{
    gtk_window_resize(GTK_WINDOW(m_window), 1280, 832);
    ASSERT_TRUE(pump([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(m_view)) == 1280; }, std::chrono::seconds(5)));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_view));
    auto cursor_at = [&](int x, int y) {
        move_to(x + 1, y);
        move_to(x, y);
        GdkCursor* cursor = gdk_window_get_cursor(surface);
        return cursor ? gdk_cursor_get_cursor_type(cursor) : GDK_BLANK_CURSOR;
    };
    struct Case {
        const char* name;
        int x, y;
        GdkCursorType cursor; // GDK_BLANK_CURSOR: none of ours
    };
    const Case cases[] = {
        { "right edge", 1278, 400, GDK_RIGHT_SIDE },
        { "left edge", 2, 400, GDK_LEFT_SIDE },
        { "bottom edge", 600, 830, GDK_BOTTOM_SIDE },
        { "top edge", 600, 1, GDK_TOP_SIDE },
        { "bottom right corner", 1278, 830, GDK_BOTTOM_RIGHT_CORNER },
        { "top left corner", 1, 1, GDK_TOP_LEFT_CORNER },
        { "inside", 600, 400, GDK_BLANK_CURSOR },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = cursor_at(c.x, c.y);
        if (c.cursor == GDK_BLANK_CURSOR)
            EXPECT_TRUE(shown == GDK_BLANK_CURSOR || shown == GDK_CURSOR_IS_PIXMAP || shown == GDK_LEFT_PTR
                || shown == GDK_XTERM) << shown;
        else
            EXPECT_EQ(shown, c.cursor);
    }

    // A press on the right edge and a move drag the edge along.
    move_to(1278, 400);
    button(true);
    glide(1278, 400, 1378, 400);
    button(false);
    EXPECT_TRUE(pump([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(m_view)) > 1340; }, std::chrono::seconds(5)))
        << gtk_widget_get_allocated_width(GTK_WIDGET(m_view));
    gtk_window_resize(GTK_WINDOW(m_window), 1280, 832);
    pump([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(m_view)) == 1280; }, std::chrono::seconds(5));
}

} // namespace
