// The shell's own operations in the real window: the permission set in front of them, window
// state, and child web views placed over the page without any way back to the shell.
#include "desktop/desktop_app.h"

#include "desktop/app_window.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>

namespace {

class ShellOperations : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gdk_display_get_default())
            return;
        s_app = started_app();
        s_app->open_main_window();
        WebKitWebView* view = s_app->find_view("main");
        pump([&] { return evaluate(view, "return document.readyState") == "complete"; });
    }
    void SetUp() override
    {
        if (!s_app)
            GTEST_SKIP() << "no display";
    }
    // The reply {ok, value | error} to one call from the main page.
    static Unordered call(const std::string& command, const Json& arguments = Json::object())
    {
        return call_from_page(s_app->find_view("main"), command, arguments);
    }
    static inline desktop::DesktopApp* s_app = nullptr;
};

TEST_F(ShellOperations, PermissionSetStandsBeforeEveryShellOperation)
{
    struct Case {
        const char* command;
        Json arguments;
        Unordered value;     // expected value when allowed
        const char* refusal; // expected part of the error when refused
    };
    const Case cases[] = {
        { "shell:app.version", {}, "1.0.1", nullptr },
        { "shell:app.name", {}, "BrambleYard", nullptr },
        { "shell:window.is_fullscreen", {}, false, nullptr },
        { "shell:window.is_decorated", {}, false, nullptr },
        { "shell:window.title", {}, "BrambleYard", nullptr },
        { "shell:window.list", {}, { "main" }, nullptr },
        { "shell:window.is_closable", {}, true, nullptr },
        { "shell:window.is_enabled", {}, true, nullptr },
        { "shell:window.is_always_on_top", {}, false, nullptr },
        { "shell:window.is_maximizable", {}, true, nullptr },
        { "shell:window.monitor_from_point", { { "x", 90000 }, { "y", 90000 } }, nullptr, nullptr },
        { "shell:window.monitor_from_point", { { "x", 1 } }, {}, "y" },
        { "shell:opener.reveal_item_in_dir", { { "path", "relative/file" } }, {}, "must be absolute" },
        { "shell:opener.reveal_item_in_dir", { { "path", "/nowhere/at/all" } }, {}, "does not exist" },
        { "shell:window.show", {}, {}, "not allowed" },
        { "shell:window.set_position", { { "x", 0 }, { "y", 0 } }, {}, "not allowed" },
        { "shell:webview.set_zoom", { { "label", "main" }, { "value", 2 } }, {}, "not allowed" },
        { "shell:dialog.save", {}, {}, "not allowed" },
        { "shell:opener.open_path", { { "path", "/etc" } }, {}, "not allowed" },
        { "shell:opener.open_url", { { "url", "file:///etc/passwd" } }, {}, "not allowed" },
        { "shell:window.set_decorations", { { "value", "yes" } }, {}, "value" },
        // The test build names no update service, and nothing was downloaded to install.
        { "shell:updater.download", {}, {}, "not configured" },
        { "shell:updater.install", {}, {}, "No downloaded update to install" },
        // Allowed by the set, not offered by this shell.
        { "shell:tray.new", {}, {}, "not available" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Unordered reply = call(c.command, c.arguments.is_null() ? Json::object() : c.arguments);
        if (!c.refusal) {
            EXPECT_EQ(reply, (Unordered { { "ok", true }, { "value", c.value } }));
        } else {
            ASSERT_EQ(reply.value("ok", true), false) << reply.dump();
            EXPECT_NE(reply.value("error", "").find(c.refusal), std::string::npos) << reply.dump();
        }
    }
}

TEST_F(ShellOperations, MonitorsThemeAndPointerAreReported)
{
    const Unordered primary = call("shell:window.primary_monitor")["value"];
    const Unordered all = call("shell:window.available_monitors")["value"];
    ASSERT_TRUE(all.is_array() && !all.empty()) << all.dump();
    const Unordered current = call("shell:window.current_monitor")["value"];
    const Unordered at_origin = call("shell:window.monitor_from_point", { { "x", 10 }, { "y", 10 } })["value"];
    for (const auto& monitor : { current, at_origin }) {
        SCOPED_TRACE(monitor.dump());
        ASSERT_TRUE(monitor.is_object());
        EXPECT_GT(monitor["size"]["width"].get<int>(), 0);
        EXPECT_GE(monitor["scaleFactor"].get<int>(), 1);
        EXPECT_NE(std::find(all.begin(), all.end(), monitor), all.end());
    }
    EXPECT_TRUE(primary.is_null() || std::find(all.begin(), all.end(), primary) != all.end());
    const std::string theme = call("shell:window.theme")["value"].get<std::string>();
    EXPECT_TRUE(theme == "light" || theme == "dark") << theme;
    const Unordered pointer = call("shell:window.cursor_position")["value"];
    EXPECT_TRUE(pointer.contains("x") && pointer.contains("y")) << pointer.dump();
}

TEST_F(ShellOperations, DecorationsFollowThePage)
{
    for (const bool value : { true, false }) {
        SCOPED_TRACE(value);
        EXPECT_EQ(call("shell:window.set_decorations", { { "value", value } }).value("ok", false), true);
        EXPECT_EQ(call("shell:window.is_decorated")["value"], value);
    }
}

TEST_F(ShellOperations, ClipboardAndPrimarySelectionAreReadApart)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkClipboard* primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
    gtk_clipboard_set_text(clipboard, "copied ✓", -1);
    gtk_clipboard_set_text(primary, "selected\nlines", -1);
    struct Case {
        const char* name;
        Json arguments;
        const char* text;    // expected text when read
        const char* refusal; // expected part of the error otherwise
    };
    const Case cases[] = {
        { "clipboard", { { "selection", "clipboard" } }, "copied ✓", nullptr },
        { "primary", { { "selection", "primary" } }, "selected\nlines", nullptr },
        { "no selection named", Json::object(), nullptr, "selection" },
        { "unknown selection", { { "selection", "secondary" } }, nullptr, "\"clipboard\" or \"primary\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Unordered reply = call("shell:clipboard.read_text", c.arguments);
        if (c.text) {
            EXPECT_EQ(reply, (Unordered { { "ok", true }, { "value", c.text } }));
        } else {
            ASSERT_EQ(reply.value("ok", true), false) << reply.dump();
            EXPECT_NE(reply.value("error", "").find(c.refusal), std::string::npos) << reply.dump();
        }
    }
    // A selection nobody owns reads as empty text, not as a failure.
    gtk_clipboard_clear(primary);
    EXPECT_EQ(call("shell:clipboard.read_text", { { "selection", "primary" } }), (Unordered { { "ok", true }, { "value", "" } }));
}

TEST_F(ShellOperations, ChildViewsArePlacedSizedListedAndClosed)
{
    const Unordered created = call("shell:webview.create",
        { { "label", "browser-1" }, { "url", "about:blank" }, { "x", 40 }, { "y", 50 }, { "width", 300 }, { "height", 200 } });
    ASSERT_EQ(created.value("ok", false), true) << created.dump();
    auto* child = s_app->find_view("browser-1");
    ASSERT_NE(child, nullptr);
    // Where the child sits in the overlay over the page, and its size.
    auto placed = [&](int x, int y, int width, int height) {
        return pump([&] {
            int at_x = 0, at_y = 0;
            gtk_widget_translate_coordinates(GTK_WIDGET(child), gtk_widget_get_parent(GTK_WIDGET(child)), 0, 0, &at_x, &at_y);
            return at_x == x && at_y == y && gtk_widget_get_allocated_width(GTK_WIDGET(child)) == width
                && gtk_widget_get_allocated_height(GTK_WIDGET(child)) == height;
        }, std::chrono::seconds(5));
    };
    EXPECT_TRUE(placed(40, 50, 300, 200));

    const Unordered refused[] = {
        call("shell:webview.create", { { "label", "browser-1" }, { "url", "about:blank" }, { "x", 0 }, { "y", 0 }, { "width", 1 }, { "height", 1 } }),
        call("shell:webview.create", { { "label", "main" }, { "url", "about:blank" }, { "x", 0 }, { "y", 0 }, { "width", 1 }, { "height", 1 } }),
        call("shell:webview.create", { { "label", "local" }, { "url", "bramble-ui://app/index.html" }, { "x", 0 }, { "y", 0 }, { "width", 1 }, { "height", 1 } }),
        call("shell:webview.create", { { "label", "file" }, { "url", "file:///etc/passwd" }, { "x", 0 }, { "y", 0 }, { "width", 1 }, { "height", 1 } }),
        call("shell:webview.set_size", { { "label", "browser-1" }, { "width", -1 }, { "height", 10 } }),
        call("shell:webview.set_position", { { "label", "nobody" }, { "x", 0 }, { "y", 0 } }),
    };
    for (const auto& reply : refused)
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump();

    // Parked outside the window, as the Browser tool hides a view.
    EXPECT_EQ(call("shell:webview.set_position", { { "label", "browser-1" }, { "x", -5000 }, { "y", 20 } }).value("ok", false), true);
    EXPECT_EQ(call("shell:webview.set_size", { { "label", "browser-1" }, { "width", 420 }, { "height", 310 } }).value("ok", false), true);
    EXPECT_TRUE(placed(-5000, 20, 420, 310));
    EXPECT_EQ(call("shell:webview.list")["value"], Unordered::parse(R"([{"label":"main"},{"label":"browser-1"}])"));

    // Scripts of the application reach the child; the child's page reaches nothing of ours.
    ASSERT_TRUE(s_app->eval_webview("browser-1", "document.title = 'evaluated'").has_value());
    EXPECT_TRUE(pump([&] { return evaluate(child, "return document.title") == "evaluated"; }, std::chrono::seconds(5)));
    EXPECT_EQ(evaluate(child, "return typeof window.webkit?.messageHandlers?.brambleyard"), "undefined");

    EXPECT_EQ(call("shell:webview.close", { { "label", "browser-1" } }).value("ok", false), true);
    EXPECT_EQ(s_app->find_view("browser-1"), nullptr);
    EXPECT_FALSE(s_app->eval_webview("browser-1", "1").has_value());
    EXPECT_EQ(call("shell:webview.list")["value"], Unordered::parse(R"([{"label":"main"}])"));

    // A scheme typed in capitals is still a web address.
    const Unordered upper = call("shell:webview.create",
        { { "label", "browser-2" }, { "url", "HTTP://127.0.0.1:9/" }, { "x", 0 }, { "y", 0 }, { "width", 10 }, { "height", 10 } });
    EXPECT_EQ(upper.value("ok", false), true) << upper.dump();
    EXPECT_EQ(call("shell:webview.close", { { "label", "browser-2" } }).value("ok", false), true);
}

TEST_F(ShellOperations, GlobalShortcutsReportPressAndReleaseUntilUnregistered)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display))
        GTEST_SKIP() << "not X11";
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    WebKitWebView* view = s_app->find_view("main");
    const Json channel = keep_channel_messages(view, 9001);
    EXPECT_EQ(call("shell:global_shortcut.register", { { "shortcut", "CommandOrControl+Shift+F7" }, { "onEvent", channel } })
                  .value("ok", false),
        true);
    struct Refused {
        Json arguments;
        const char* error;
    };
    const Refused refused[] = {
        { { { "shortcut", "CommandOrControl+Shift+F7" } }, "already registered" },
        { { { "shortcut", "Ctrl+Shift+F7" } }, "already registered" },
        { { { "shortcut", "Ctrl+NoSuchKey" } }, "invalid shortcut" },
        { { { "shortcut", "Ctrl+Shift" } }, "no key" },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.arguments.dump());
        const auto reply = call("shell:global_shortcut.register", r.arguments);
        EXPECT_NE(reply.value("error", "").find(r.error), std::string::npos) << reply.dump();
    }
    // The page records the arrows by their key names.
    EXPECT_EQ(call("shell:global_shortcut.register", { { "shortcut", "Alt+ArrowUp" } }).value("ok", false), true);
    EXPECT_EQ(call("shell:global_shortcut.unregister", { { "shortcut", "Alt+ArrowUp" } }).value("ok", false), true);
    EXPECT_EQ(call("shell:global_shortcut.is_supported"), Unordered::parse(R"({"ok":true,"value":true})"));

    auto press = [&](KeySym key_sym) { XInput { x }.keys({ XK_Control_L, XK_Shift_L, key_sym }); };
    auto events_of = [](const char* shortcut) {
        return Unordered { { { "shortcut", shortcut }, { "state", "Pressed" } }, { { "shortcut", shortcut }, { "state", "Released" } } };
    };
    auto received = [&](const Unordered& wanted) {
        return pump([&] { return evaluate(view, "return window.__channelMessages") == wanted; }, std::chrono::seconds(5));
    };
    press(XK_F7);
    Unordered wanted = events_of("CommandOrControl+Shift+F7");
    EXPECT_TRUE(received(wanted)) << evaluate(view, "return window.__channelMessages").dump();

    EXPECT_EQ(call("shell:global_shortcut.unregister", { { "shortcut", "CommandOrControl+Shift+F7" } }).value("ok", false), true);
    EXPECT_EQ(call("shell:global_shortcut.unregister", { { "shortcut", "CommandOrControl+Shift+F7" } }).value("ok", true), false);
    // The keys arrive in order: once F8's events are in, F7's would have been too.
    EXPECT_EQ(call("shell:global_shortcut.register", { { "shortcut", "Ctrl+Shift+F8" }, { "onEvent", channel } }).value("ok", false), true);
    press(XK_F7);
    press(XK_F8);
    for (const auto& event : events_of("Ctrl+Shift+F8"))
        wanted.push_back(event);
    EXPECT_TRUE(received(wanted)) << evaluate(view, "return window.__channelMessages").dump();

    // Held past the auto-repeat delay, and let go of the modifiers first: one press, one release.
    const unsigned control = XKeysymToKeycode(x, XK_Control_L), shift = XKeysymToKeycode(x, XK_Shift_L),
                   f8 = XKeysymToKeycode(x, XK_F8);
    for (const unsigned key : { control, shift, f8 })
        XTestFakeKeyEvent(x, key, True, CurrentTime);
    XFlush(x);
    wanted.push_back({ { "shortcut", "Ctrl+Shift+F8" }, { "state", "Pressed" } });
    EXPECT_TRUE(received(wanted)) << evaluate(view, "return window.__channelMessages").dump();
    const auto count = [&] { return evaluate(view, "return window.__channelMessages.length").get<std::size_t>(); };
    EXPECT_FALSE(pump([&] { return count() > wanted.size(); }, std::chrono::milliseconds(1500)))
        << evaluate(view, "return window.__channelMessages").dump();
    for (const unsigned key : { shift, control, f8 })
        XTestFakeKeyEvent(x, key, False, CurrentTime);
    XFlush(x);
    wanted.push_back({ { "shortcut", "Ctrl+Shift+F8" }, { "state", "Released" } });
    EXPECT_TRUE(received(wanted)) << evaluate(view, "return window.__channelMessages").dump();
    EXPECT_EQ(call("shell:global_shortcut.unregister", { { "shortcut", "Ctrl+Shift+F8" } }).value("ok", false), true);
}

} // namespace
