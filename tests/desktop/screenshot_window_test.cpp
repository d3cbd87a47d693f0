// Region capture in the real window under Xvfb: two monitors added beside the screen's own,
// one overlay per monitor, a rectangle dragged on the real overlay page with xdotool, and the
// PNG compared with what the screen showed; then Escape, and a capture that fails.
#include "desktop/desktop_app.h"

#include "desktop/app_window.h"
#include "desktop/png_file.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <tuple>

namespace {

Result<std::string> run_tool(std::vector<std::string> argv)
{
    sys::SpawnOptions options;
    options.argv = std::move(argv);
    options.environment = sys::environment_with({});
    auto output = sys::run_captured(options, std::chrono::seconds(30));
    if (!output)
        return fail(output.error());
    if (!output->status.success())
        return fail(options.argv[0] + " failed: " + output->err);
    return output->out;
}

// The pattern shown under the overlays: red follows x, green follows y.
constexpr int PATTERN_X = 100, PATTERN_Y = 100, PATTERN_WIDTH = 400, PATTERN_HEIGHT = 300;

unsigned long pattern_pixel(int x, int y)
{
    return (static_cast<unsigned long>(x * 255 / (PATTERN_WIDTH - 1)) << 16)
        | (static_cast<unsigned long>(y * 255 / (PATTERN_HEIGHT - 1)) << 8) | 0x40;
}

// An override-redirect window whose background the server itself paints, so it is whole again
// the moment the overlays are gone, with no client involved.
struct PatternWindow {
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;
    Pixmap pixmap = 0;

    PatternWindow()
    {
        const int screen = DefaultScreen(display);
        const Window root = RootWindow(display, screen);
        pixmap = XCreatePixmap(display, root, PATTERN_WIDTH, PATTERN_HEIGHT, static_cast<unsigned>(DefaultDepth(display, screen)));
        XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
            ZPixmap, 0, static_cast<char*>(std::malloc(PATTERN_WIDTH * PATTERN_HEIGHT * 4)), PATTERN_WIDTH, PATTERN_HEIGHT, 32, 0);
        for (int y = 0; y < PATTERN_HEIGHT; ++y)
            for (int x = 0; x < PATTERN_WIDTH; ++x)
                XPutPixel(image, x, y, pattern_pixel(x, y));
        GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, PATTERN_WIDTH, PATTERN_HEIGHT);
        XFreeGC(display, gc);
        XDestroyImage(image);
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixmap = pixmap;
        window = XCreateWindow(display, root, PATTERN_X, PATTERN_Y, PATTERN_WIDTH, PATTERN_HEIGHT, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
        XMapRaised(display, window);
        XSync(display, False);
    }
    ~PatternWindow()
    {
        XDestroyWindow(display, window);
        XFreePixmap(display, pixmap);
        XCloseDisplay(display);
    }
};

class ScreenshotWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gdk_display_get_default())
            return;
        // Two monitors beside the screen's own: three in all.
        for (const auto& monitor : { "bry-right 400/100x300/75+1200+0", "bry-bottom 600/150x400/100+0+600" }) {
            std::vector<std::string> argv { "xrandr", "--setmonitor" };
            std::string text = monitor;
            argv.push_back(text.substr(0, text.find(' ')));
            argv.push_back(text.substr(text.find(' ') + 1));
            argv.push_back("none");
            if (auto done = run_tool(argv); !done) {
                s_setup_error = done.error();
                return;
            }
        }
        s_app = started_app();
        s_app->open_main_window();
        WebKitWebView* view = s_app->find_view("main");
        pump([&] { return evaluate(view, "return !!document.querySelector('[data-testid=screenshots-panel]')") == true; });
        // Record the events the main page receives.
        evaluate(view, R"(
            const ipc = window.__brambleyardIpc; const receive = ipc.receive; ipc.events = [];
            ipc.receive = (m) => { if (m.event) ipc.events.push([m.event, m.payload]); receive(m); };
            return true)");
    }
    static void TearDownTestSuite()
    {
        (void)run_tool({ "xrandr", "--delmonitor", "bry-right" });
        (void)run_tool({ "xrandr", "--delmonitor", "bry-bottom" });
        if (s_app)
            gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(s_app->find_view("main"))));
    }
    void SetUp() override
    {
        if (!gdk_display_get_default())
            GTEST_SKIP() << "no display";
        ASSERT_TRUE(s_setup_error.empty()) << s_setup_error;
        const auto monitors = s_app->monitors();
        ASSERT_TRUE(monitors && monitors->size() == 3) << "xrandr --setmonitor added no monitors";
        evaluate(main_view(), "window.__brambleyardIpc.events.length = 0; return true");
    }
    static WebKitWebView* main_view() { return s_app->find_view("main"); }
    static std::vector<std::string> overlays()
    {
        std::vector<std::string> labels;
        for (const auto& label : s_app->window_labels())
            if (label.starts_with("screenshot-overlay"))
                labels.push_back(label);
        return labels;
    }
    static Unordered events() { return evaluate(main_view(), "return window.__brambleyardIpc.events"); }
    static bool has_event(const char* name)
    {
        for (const auto& event : events())
            if (event[0] == name)
                return true;
        return false;
    }
    // Waits until every overlay page drew its canvas.
    static bool overlays_ready()
    {
        return pump([] {
            const auto labels = overlays();
            if (labels.size() != 3)
                return false;
            for (const auto& label : labels)
                if (evaluate(s_app->find_view(label), "return !!document.querySelector('[data-testid=region-overlay]')") != true)
                    return false;
            return true;
        });
    }
    // The panel's own trigger: open the card and press "select region".
    static void trigger_from_panel()
    {
        evaluate(main_view(), R"(
            const toggle = document.querySelector('[title^="Screenshots ("]');
            if (!document.querySelector('[data-testid=screenshots-panel] .grid, [data-testid=screenshots-panel] p')) toggle.click();
            await new Promise((resolve) => setTimeout(resolve, 50));
            [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('select region')).click();
            return true)");
    }
    static void drag(int x0, int y0, int x1, int y1)
    {
        // Move in steps: the page sees a press, some moves and the release.
        ASSERT_TRUE(run_tool({ "xdotool", "mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
            std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2), "mousemove", std::to_string(x1), std::to_string(y1),
            "mouseup", "1" }));
    }

    static inline desktop::DesktopApp* s_app = nullptr;
    static inline std::string s_setup_error;
};

} // namespace

TEST_F(ScreenshotWindow, DraggedRegionIsCapturedWithoutTheVeilAndReachesThePanel)
{
    PatternWindow pattern;
    const Unordered prepared = call_from_page(main_view(), "prepare_region_screenshot");
    ASSERT_EQ(prepared, Unordered::parse(R"({"ok":true,"value":null})"));
    ASSERT_TRUE(overlays_ready()) << "overlays: " << overlays().size();
    const auto labels = overlays();
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()),
        (std::set<std::string> { "screenshot-overlay", "screenshot-overlay-1", "screenshot-overlay-2" }));
    // Each window covers its monitor.
    std::set<std::tuple<int, int, int, int>> placed;
    for (const auto& label : labels) {
        GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s_app->find_view(label))));
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(window, &x, &y);
        gtk_window_get_size(window, &width, &height);
        placed.emplace(x, y, width, height);
        EXPECT_STREQ(gtk_window_get_title(window), "Screenshot");
        EXPECT_FALSE(gtk_window_get_decorated(window));
    }
    EXPECT_EQ(placed, (std::set<std::tuple<int, int, int, int>> { { 0, 0, 1600, 1000 }, { 1200, 0, 400, 300 }, { 0, 600, 600, 400 } }));

    drag(150, 150, 350, 300);
    ASSERT_TRUE(pump([] { return has_event("screenshot-saved"); }, std::chrono::seconds(30))) << events().dump();
    EXPECT_TRUE(overlays().empty());
    std::string path;
    for (const auto& event : events())
        if (event[0] == "screenshot-saved")
            path = event[1].get<std::string>();
    const auto png = read_png(path);
    ASSERT_TRUE(png) << "not a PNG: " << path;
    ASSERT_EQ(png->width, 200u);
    ASSERT_EQ(png->height, 150u);
    int wrong = 0;
    for (unsigned y = 0; y < png->height; ++y)
        for (unsigned x = 0; x < png->width; ++x) {
            const unsigned char* p = &png->rgba[(y * png->width + x) * 4];
            const unsigned long expected = pattern_pixel(static_cast<int>(x) + 50, static_cast<int>(y) + 50);
            if (p[0] != ((expected >> 16) & 0xff) || p[1] != ((expected >> 8) & 0xff) || p[2] != (expected & 0xff) || p[3] != 255)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the pattern (a veil would darken them all)";
    // The panel opened with the new screenshot.
    EXPECT_TRUE(pump([&] {
        return evaluate(main_view(), "return [...document.querySelectorAll('[data-testid=screenshot-thumbnail]')].map((e) => e.dataset.path)")
            .dump()
            .find(path)
            != std::string::npos;
    }));
}

TEST_F(ScreenshotWindow, EscapeCancels)
{
    trigger_from_panel();
    ASSERT_TRUE(overlays_ready());
    // The pointer over the top overlay, which has the focus.
    ASSERT_TRUE(run_tool({ "xdotool", "mousemove", "800", "500", "key", "Escape" }));
    ASSERT_TRUE(pump([] { return has_event("screenshot-cancelled"); })) << events().dump();
    EXPECT_TRUE(pump([] { return overlays().empty(); }));
    EXPECT_FALSE(has_event("screenshot-saved"));
}

TEST_F(ScreenshotWindow, FailedCaptureIsReportedAndTheNextTriggerStartsAnew)
{
    ::setenv("BRAMBLEYARD_CAPTURE_FAILURE", "forced by the test", 1);
    trigger_from_panel();
    ASSERT_TRUE(overlays_ready());
    drag(300, 300, 500, 450);
    const bool failed = pump([] { return has_event("screenshot-failed"); }, std::chrono::seconds(30));
    ::unsetenv("BRAMBLEYARD_CAPTURE_FAILURE");
    ASSERT_TRUE(failed) << events().dump();
    EXPECT_TRUE(events().dump().find("Screen capture failed: forced by the test.") != std::string::npos) << events().dump();
    EXPECT_TRUE(pump([] { return overlays().empty(); }));
    EXPECT_TRUE(pump([] { return evaluate(main_view(), "return document.querySelector('[role=alert]')?.textContent ?? ''")
                             .get<std::string>()
                             .starts_with("Screen capture failed: forced by the test."); }));

    trigger_from_panel();
    EXPECT_TRUE(overlays_ready()) << "the panel still waits for the failed capture";
    ASSERT_TRUE(run_tool({ "xdotool", "mousemove", "800", "500", "key", "Escape" }));
    EXPECT_TRUE(pump([] { return overlays().empty(); }));
}
