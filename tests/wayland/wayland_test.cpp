// The desktop under a Wayland compositor, as tests/wayland/run-session sets it up (sway headless
// with two outputs, a session bus, the desktop portal): a region captured through the real
// Screenshot portal holds what the windows drew, and a global shortcut bound through the real
// portal, fired by our own back end, starts and stops a recording.
#include "desktop/desktop_app.h"

#include "desktop/app_window.h"
#include "desktop/png_file.h"
#include "stt/manager.h"
#include "support/temp_dir.h"
#include "wayland/shortcuts_backend.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace {

desktop::DesktopApp* g_app = nullptr;
ShortcutsBackend* g_backend = nullptr;

// The two outputs of run-session side by side: 640 x 480 at 0, 480 x 360 at 640.
constexpr int SCREEN_WIDTH = 1120, SCREEN_HEIGHT = 480;

// The pattern over the whole layout: red follows x, green follows y.
std::array<unsigned char, 3> pattern_at(int x, int y)
{
    return { static_cast<unsigned char>(x * 255 / (SCREEN_WIDTH - 1)), static_cast<unsigned char>(y * 255 / (SCREEN_HEIGHT - 1)), 0x40 };
}

// A full-screen window on one monitor painting its part of the pattern, or black once told.
class PatternWindow {
public:
    explicit PatternWindow(int monitor)
    {
        GdkRectangle area {};
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), monitor), &area);
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.width, area.height);
        auto* data = cairo_image_surface_get_data(m_surface);
        const int stride = cairo_image_surface_get_stride(m_surface);
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                const auto [r, g, b] = pattern_at(area.x + x, area.y + y);
                reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = 0xff000000u | r << 16 | g << 8 | b;
            }
        cairo_surface_mark_dirty(m_surface);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_widget_set_app_paintable(window, TRUE);
        g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
            auto* self = static_cast<PatternWindow*>(data);
            if (self->m_black)
                cairo_set_source_rgb(cr, 0, 0, 0);
            else
                cairo_set_source_surface(cr, self->m_surface, 0, 0);
            cairo_paint(cr);
            return TRUE;
        }),
            this);
        gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), gdk_screen_get_default(), monitor);
        gtk_widget_show(window);
    }
    ~PatternWindow()
    {
        gtk_widget_destroy(window);
        cairo_surface_destroy(m_surface);
    }
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

    void paint_black()
    {
        m_black = true;
        gtk_widget_queue_draw(window);
    }

    GtkWidget* window = nullptr;

private:
    cairo_surface_t* m_surface = nullptr;
    bool m_black = false;
};

// What the compositor shows now, read with grim (the wlroots screencopy protocol); only to see
// the screen, never the capture under test.
std::optional<Png> screen_now(const std::filesystem::path& folder)
{
    sys::SpawnOptions options;
    options.argv = { "grim", (folder / "screen.png").string() };
    options.environment = sys::environment_with({});
    auto done = sys::run_captured(options, std::chrono::seconds(10));
    if (!done || !done->status.success())
        return std::nullopt;
    return read_png(folder / "screen.png");
}

// Whether the pixel is the pattern's at (x, y) dimmed by `factor` (1: as painted), give or take
// the rounding of a blend.
bool shows(const Png& png, unsigned x, unsigned y, int px, int py, double factor)
{
    const unsigned char* p = png.at(x, y);
    const auto expected = pattern_at(px, py);
    for (int channel = 0; channel < 3; ++channel)
        if (std::abs(p[channel] - expected[channel] * factor) > (factor == 1 ? 0 : 3))
            return false;
    return true;
}

std::vector<std::string> overlays()
{
    std::vector<std::string> labels;
    for (const auto& label : g_app->window_labels())
        if (label.starts_with("screenshot-overlay"))
            labels.push_back(label);
    return labels;
}

WebKitWebView* main_view()
{
    return g_app->find_view("main");
}

// A drag on the overlay page, as pointer events on its canvas (the headless compositor has no
// pointer to move).
Unordered drag(WebKitWebView* view, int x0, int y0, int x1, int y1)
{
    return evaluate(view, "const canvas = document.querySelector('[data-testid=region-overlay] canvas, canvas');"
                          "const send = (type, x, y) => canvas.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x,"
                          "  clientY: y, pointerId: 1, button: 0, buttons: type === 'pointerup' ? 0 : 1, isPrimary: true }));"
                          "send('pointerdown', "
        + std::to_string(x0) + ", " + std::to_string(y0) + "); send('pointermove', " + std::to_string((x0 + x1) / 2) + ", "
        + std::to_string((y0 + y1) / 2) + "); send('pointermove', " + std::to_string(x1) + ", " + std::to_string(y1)
        + "); send('pointerup', " + std::to_string(x1) + ", " + std::to_string(y1) + "); return true");
}

} // namespace

TEST(WaylandCapture, RegionThroughThePortalHoldsWhatTheWindowsDrew)
{
    TempDir folder;
    PatternWindow left(0), right(1);
    // Both outputs show the pattern before the capture starts.
    std::optional<Png> screen;
    ASSERT_TRUE(pump([&] {
        screen = screen_now(folder.path);
        return screen && screen->width == SCREEN_WIDTH && shows(*screen, 10, 10, 10, 10, 1) && shows(*screen, 1000, 300, 1000, 300, 1);
    })) << "the pattern windows never showed";

    evaluate(main_view(), R"(
        const ipc = window.__brambleyardIpc; const receive = ipc.receive; ipc.events = [];
        ipc.receive = (m) => { if (m.event) ipc.events.push([m.event, m.payload]); receive(m); };
        return true)");
    // Longer than the program's own wait for the portal, so a portal that never answers fails
    // with the program's error rather than a null from here.
    ASSERT_EQ(call_from_page(main_view(), "prepare_region_screenshot", Json::object(), std::chrono::seconds(100)),
        Unordered::parse(R"({"ok":true,"value":null})"));
    // The screen as the portal took it waits as the temporary screenshot.
    const Unordered temporary = call_from_page(main_view(), "get_temp_screenshot_path");
    ASSERT_EQ(temporary.value("ok", false), true) << temporary.dump();
    const std::filesystem::path still = temporary["value"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(still));

    // One overlay per output, full screen on it, each with its page drawn.
    ASSERT_TRUE(pump([] {
        const auto labels = overlays();
        if (labels.size() != 2)
            return false;
        for (const auto& label : labels)
            if (evaluate(g_app->find_view(label), "return !!document.querySelector('[data-testid=region-overlay]')") != true)
                return false;
        return true;
    })) << "overlays: " << overlays().size();
    const auto sizes = [] {
        std::set<std::pair<int, int>> out;
        for (const auto& label : overlays()) {
            GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(g_app->find_view(label)));
            if (gdk_window_get_state(gtk_widget_get_window(window)) & GDK_WINDOW_STATE_FULLSCREEN)
                out.emplace(gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window));
        }
        return out;
    };
    EXPECT_TRUE(pump([&] { return sizes() == std::set<std::pair<int, int>> { { 640, 480 }, { 480, 360 } }; }))
        << "each overlay full screen on its output: " << [] {
               std::string out;
               for (const auto& label : overlays()) {
                   GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(g_app->find_view(label)));
                   out += label + " " + std::to_string(gtk_widget_get_allocated_width(window)) + "x"
                       + std::to_string(gtk_widget_get_allocated_height(window)) + " state "
                       + std::to_string(gdk_window_get_state(gtk_widget_get_window(window))) + "; ";
               }
               return out;
           }();

    // The windows below change; the overlays keep showing the screen as it was, under the veil.
    left.paint_black();
    right.paint_black();
    EXPECT_TRUE(pump([&] {
        screen = screen_now(folder.path);
        return screen && shows(*screen, 320, 240, 320, 240, 0.58) && shows(*screen, 900, 200, 900, 200, 0.58);
    })) << "the overlays do not show the screen as it was taken";

    // A rectangle dragged on the second output's overlay.
    WebKitWebView* second = nullptr;
    for (const auto& label : overlays()) {
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(g_app->find_view(label)));
        if (gtk_widget_get_allocated_width(window) == 480)
            second = g_app->find_view(label);
    }
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(drag(second, 100, 50, 300, 250), true);
    const auto saved = [] {
        for (const auto& event : evaluate(main_view(), "return window.__brambleyardIpc.events"))
            if (event[0] == "screenshot-saved")
                return event[1].get<std::string>();
        return std::string();
    };
    ASSERT_TRUE(pump([&] { return !saved().empty(); }, std::chrono::seconds(30)))
        << evaluate(main_view(), "return window.__brambleyardIpc.events").dump();
    EXPECT_TRUE(pump([] { return overlays().empty(); }));
    const auto png = read_png(saved());
    ASSERT_TRUE(png) << "not a PNG: " << saved();
    ASSERT_EQ(png->width, 200u);
    ASSERT_EQ(png->height, 200u);
    int wrong = 0;
    for (unsigned y = 0; y < png->height; ++y)
        for (unsigned x = 0; x < png->width; ++x)
            wrong += !shows(*png, x, y, 640 + 100 + static_cast<int>(x), 50 + static_cast<int>(y), 1);
    EXPECT_EQ(wrong, 0) << "pixels that differ from what the window drew there";
    // The portal's file is gone with the capture.
    EXPECT_FALSE(std::filesystem::exists(still));
    EXPECT_EQ(call_from_page(main_view(), "get_temp_screenshot_path").value("error", ""), "No temp screenshot available");
}

TEST(WaylandShortcuts, APortalShortcutStartsAndStopsARecording)
{
    EXPECT_EQ(call_from_page(main_view(), "shell:global_shortcut.is_supported"), Unordered::parse(R"({"ok":true,"value":true})"));
    // The page binds the voice and the screenshot shortcuts through the portal, in our back end.
    const std::string voice = "CommandOrControl+Shift+Space";
    // The binds go through the desktop's portal, which answers in its own time.
    ASSERT_TRUE(pump(
        [&] {
            const auto session = g_backend->session_of(voice);
            return !session.empty() && g_backend->sessions()[session].contains("CommandOrControl+Shift+S");
        },
        std::chrono::seconds(60)))
        << "bound sessions: " << g_backend->sessions().size();
    const auto bound = g_backend->sessions()[g_backend->session_of(voice)];
    EXPECT_EQ(bound.at(voice).preferred_trigger, "CTRL+SHIFT+space");
    EXPECT_EQ(bound.at(voice).description, "Voice input");
    EXPECT_EQ(bound.at("CommandOrControl+Shift+S").preferred_trigger, "CTRL+SHIFT+s");

    auto& stt = g_app->state<stt::SttManager>();
    const auto recording = [&] {
        std::lock_guard lock(stt.mutex);
        return stt.recording;
    };
    const auto indicator = [] { return evaluate(main_view(), "return document.body.innerText.includes('REC')"); };
    // Push-to-talk: the press starts it, the release stops it.
    ASSERT_TRUE(g_backend->fire(voice, true));
    EXPECT_TRUE(pump([&] { return recording() && indicator() == true; })) << "the press started no recording";
    ASSERT_TRUE(g_backend->fire(voice, false));
    EXPECT_TRUE(pump([&] { return !recording(); })) << "the release did not stop the recording";
    EXPECT_TRUE(pump([&] { return indicator() == false; }));

    // One more of the page's: the whole set is bound again in a new session, the old one closed;
    // its transitions reach the channel it gave; unregistered, it is gone from the desktop.
    const Json channel = keep_channel_messages(main_view(), 9001);
    const Json own { { "shortcut", "Alt+F9" }, { "onEvent", channel }, { "description", "Own" } };
    EXPECT_EQ(call_from_page(main_view(), "shell:global_shortcut.register", own), Unordered::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(g_backend->session_of("Alt+F9"), g_backend->session_of(voice));
    EXPECT_EQ(g_backend->sessions()[g_backend->session_of("Alt+F9")]["Alt+F9"].preferred_trigger, "ALT+F9");
    EXPECT_TRUE(pump([] { return g_backend->sessions().size() == 1; })) << "sessions left open: " << g_backend->sessions().size();
    EXPECT_NE(call_from_page(main_view(), "shell:global_shortcut.register", own).value("error", "").find("already registered"), std::string::npos);
    ASSERT_TRUE(g_backend->fire("Alt+F9", true));
    ASSERT_TRUE(g_backend->fire("Alt+F9", false));
    EXPECT_TRUE(pump([] {
        return evaluate(main_view(), "return window.__channelMessages")
            == Unordered::parse(R"([{"shortcut":"Alt+F9","state":"Pressed"},{"shortcut":"Alt+F9","state":"Released"}])");
    })) << evaluate(main_view(), "return window.__channelMessages").dump();
    EXPECT_EQ(call_from_page(main_view(), "shell:global_shortcut.unregister", { { "shortcut", "Alt+F9" } }),
        Unordered::parse(R"({"ok":true,"value":null})"));
    EXPECT_TRUE(pump([&] { return g_backend->session_of("Alt+F9").empty() && !g_backend->session_of(voice).empty(); }));
    EXPECT_FALSE(g_backend->fire("Alt+F9", true));

    // One the desktop will not bind fails, and asked again fails at once without asking again.
    g_backend->refuse("Alt+F10");
    const Json turned_down { { "shortcut", "Alt+F10" }, { "onEvent", channel } };
    const Unordered refused = call_from_page(main_view(), "shell:global_shortcut.register", turned_down);
    EXPECT_EQ(refused.value("error", ""), "the desktop did not bind the shortcut 'Alt+F10'") << refused.dump();
    const int binds = g_backend->binds();
    EXPECT_EQ(call_from_page(main_view(), "shell:global_shortcut.register", turned_down), refused);
    EXPECT_EQ(g_backend->binds(), binds);
    EXPECT_FALSE(g_backend->session_of(voice).empty());
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "no Wayland display: run this under tests/wayland/run-session\n");
        return 1;
    }
    TempDir data_home;
    ::setenv("XDG_DATA_HOME", data_home.path.c_str(), 1);
    const std::filesystem::path store = "com.tq.brambleyard-desktop/store";
    data_home.write(store / "brambleyard-spaces.json",
        Json::array({ { { "id", "wl" }, { "name", "Wayland" }, { "hue", 120 }, { "pinned", true } } }).dump());
    data_home.write(store / "brambleyard-active-space.json", Json("wl").dump());
    data_home.write(store / "brambleyard-layout-wl.json", Json { { "type", "terminal" }, { "id", "pane-wl" } }.dump());
    // A microphone of silence: ALSA's file device reading /dev/zero.
    if (const char* home = std::getenv("HOME")) {
        std::ofstream(std::filesystem::path(home) / ".asoundrc")
            << "pcm.!default {\n  type plug\n  slave.pcm {\n    type file\n    slave.pcm \"null\"\n    file \"/dev/null\"\n"
               "    infile \"/dev/zero\"\n    format \"raw\"\n  }\n}\n";
    }
    auto backend = ShortcutsBackend::start();
    if (!backend) {
        std::fprintf(stderr, "%s\n", backend.error().c_str());
        return 1;
    }
    g_backend = *backend;
    if (!desktop::open_display()) {
        std::fprintf(stderr, "the Wayland display could not be opened\n");
        return 1;
    }
    g_app = started_app();
    // Push-to-talk, read by the page when it mounts.
    const auto configured = invoke(*g_app, "stt_configure",
        { { "config", { { "model_path", "" }, { "device_name", nullptr }, { "mode", "ptt" }, { "shortcut_key", "CommandOrControl+Shift+Space" },
                          { "language", "auto" }, { "engine_type", "whisper" } } } });
    if (!configured) {
        std::fprintf(stderr, "stt_configure: %s\n", configured.error().c_str());
        return 1;
    }
    g_app->open_main_window();
    if (!pump([] { return evaluate(main_view(), "return !!document.querySelector('[data-testid=screenshots-panel]')") == true; })) {
        std::fprintf(stderr, "the main page did not start\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
