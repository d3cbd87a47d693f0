// The Browser tool in the real window: a space whose browser shows pages of a loopback server,
// steered from the tool's own toolbar, its child view placed over the tool's frame.
#include "desktop/desktop_app.h"

#include "desktop/app_window.h"
#include "desktop/data_home.h"
#include "desktop/page_server.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>

namespace {

std::string page(const std::string& title, const char* colour)
{
    return "<!doctype html><title>" + title + "</title><body style='margin:0;background:" + colour
        + "'><h1 style='color:white;font:bold 48px sans-serif;margin:40px'>" + title + "</h1>";
}

// One pixel of the screen as "r,g,b".
std::string screen_pixel(int x, int y)
{
    const auto raw = screen_rgb("1x1+" + std::to_string(x) + "+" + std::to_string(y));
    if (!raw || raw->size() < 3)
        return "none";
    const auto byte = [&](int i) { return std::to_string(static_cast<unsigned char>((*raw)[i])); };
    return byte(0) + "," + byte(1) + "," + byte(2);
}

} // namespace

TEST(BrowserWindow, ToolShowsLoopbackPagesAndGoesBack)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        GTEST_SKIP() << "no X11 display";
    PageServer server([](const std::string& path) {
        return path == "/second" ? page("Second page", "#1f6f3f") : page("First page", "#b03a2e");
    });
    DataHome data;
    data.store("brambleyard-spaces", Json::array({ { { "id", "web" }, { "name", "Web" }, { "hue", 200 }, { "pinned", true } } }));
    data.store("brambleyard-active-space", "web");
    data.store("brambleyard-layout-web", { { "type", "terminal" }, { "id", "pane-web" } });
    data.store("brambleyard-browser-web", server.origin() + "/first");
    data.store("brambleyard-tools-sidebar-open", true);
    data.store("brambleyard-tools-sidebar-tool", "browser");

    auto* app = started_app();
    // Before a window is open an event has nowhere to go, and emitting says so: an approval
    // asked then is withdrawn at once instead of waiting for a prompt nobody sees.
    const auto early = app->emit("smoke-event", Json(1));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "No window is open to show the event smoke-event");
    const TopWindow top(*app, "pane-web");
    WebKitWebView* main_view = top.view;

    // The tool makes the space's view once its frame is laid out, after the whole page started:
    // on a loaded machine that alone can take 20 s.
    std::string label;
    ASSERT_TRUE(pump([&] {
        for (const auto& each : app->webview_labels())
            if (each.starts_with("browser-web-"))
                label = each;
        return !label.empty();
    }, std::chrono::seconds(60))) << "no child view was made";
    WebKitWebView* child = app->find_view(label);
    ASSERT_NE(child, nullptr);
    auto showing = [&](const std::string& path, const std::string& title) {
        return pump([&] {
            const char* uri = webkit_web_view_get_uri(child);
            return uri && std::string(uri) == server.origin() + path && evaluate(child, "return document.title") == title;
        });
    };
    ASSERT_TRUE(showing("/first", "First page")) << webkit_web_view_get_uri(child);
    EXPECT_EQ(call_from_page(main_view, "shell:webview.list"),
        (Unordered { { "ok", true }, { "value", { { { "label", "main" } }, { { "label", label } } } } }));

    // Where the page asked for it: over the tool's frame, in the page's pixels.
    const auto frame = [&] {
        return evaluate(main_view, R"(
            const box = document.querySelector('[data-testid=browser-frame]').getBoundingClientRect();
            return [Math.round(box.left), Math.round(box.top), Math.round(box.width), Math.round(box.height)])");
    };
    const auto allocation = [&] {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(child), GTK_WIDGET(main_view), 0, 0, &x, &y);
        return Unordered { x, y, gtk_widget_get_allocated_width(GTK_WIDGET(child)), gtk_widget_get_allocated_height(GTK_WIDGET(child)) };
    };
    EXPECT_TRUE(pump([&] { return allocation() == frame(); }))
        << "frame " << frame().dump() << " allocation " << allocation().dump();
    const Unordered rectangle = allocation();
    ASSERT_GT(rectangle[2].get<int>(), 100);
    ASSERT_GT(rectangle[3].get<int>(), 100);

    // Nothing of the shell reaches the child's page: no handler to post to, no events.
    EXPECT_EQ(evaluate(child, "return [typeof window.webkit?.messageHandlers, typeof window.__brambleyardIpc]"),
        Unordered({ "undefined", "undefined" }));
    EXPECT_TRUE(call_from_page(child, "save_store", Json { { "key", "remote" }, { "value", "1" } }).contains("scriptError"));
    EXPECT_TRUE(app->emit("smoke-event", Json { { "n", 99 } }));
    EXPECT_EQ(evaluate(child, "return typeof window.__brambleyardIpc"), Unordered("undefined"));

    // Typed into the address bar, then back with the toolbar's button.
    EXPECT_EQ(evaluate(main_view, "const input = document.querySelector('[aria-label=Address]');"
                                  "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, "
            + Json(server.origin() + "/second").dump()
            + ");"
              "input.dispatchEvent(new Event('input', { bubbles: true }));"
              "input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));"
              "return true"),
        true);
    ASSERT_TRUE(showing("/second", "Second page")) << webkit_web_view_get_uri(child);
    EXPECT_EQ(evaluate(main_view, "document.querySelector('[aria-label=Back]').click(); return true"), true);
    ASSERT_TRUE(showing("/first", "First page")) << webkit_web_view_get_uri(child);
    // The typed address is the space's stored one.
    EXPECT_EQ(data.home.read("com.tq.brambleyard-desktop/store/brambleyard-browser-web.json"),
        Json(server.origin() + "/second").dump());

    // On the screen, the first page's colour fills the tool's frame.
    const int centre_x = rectangle[0].get<int>() + rectangle[2].get<int>() / 2;
    const int centre_y = rectangle[1].get<int>() + rectangle[3].get<int>() - 20;
    EXPECT_TRUE(pump([&] { return screen_pixel(centre_x, centre_y) == "176,58,46"; }))
        << screen_pixel(centre_x, centre_y);
    (void)screen_rgb("1x1+0+0", std::filesystem::path(BRAMBLEYARD_EXECUTABLE).parent_path() / "browser-window.png");

    // The remote page opens no window and cannot reach our scheme or local files; a link to
    // another remote page still works, so the refusals are not just a dead view.
    const auto toplevels = [] {
        GList* list = gtk_window_list_toplevels();
        const auto count = g_list_length(list);
        g_list_free(list);
        return count;
    };
    const auto windows = toplevels();
    const auto labels = app->webview_labels();
    const std::vector<std::string> escapes { "window.open('" + server.origin() + "/popup')",
        "window.open('bramble-ui://app/index.html')", "location.href = 'bramble-ui://app/index.html'",
        "location.href = 'file:///etc/hostname'" };
    for (const std::string& script : escapes) {
        SCOPED_TRACE(script);
        evaluate(child, script + "; return true");
        settle(std::chrono::milliseconds(300));
        EXPECT_EQ(webkit_web_view_get_uri(child), server.origin() + "/first");
    }
    evaluate(child, "location.href = '" + server.origin() + "/second'; return true");
    ASSERT_TRUE(showing("/second", "Second page")) << webkit_web_view_get_uri(child);
    EXPECT_EQ(toplevels(), windows);
    EXPECT_EQ(app->webview_labels(), labels);
    EXPECT_EQ(evaluate(child, "return typeof window.webkit?.messageHandlers"), Unordered("undefined"));
    EXPECT_FALSE(std::filesystem::exists(data.home.path / "com.tq.brambleyard-desktop" / "store" / "remote.json"));

    // Back may come from the page cache; either way the server saw the pages in order, and
    // never the popup.
    const auto paths = server.paths();
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 2), (std::vector<std::string> { "/first", "/second" }));
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/popup"), 0);
}
