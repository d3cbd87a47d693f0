// The real window under a display (scripts/test runs this under Xvfb): the embedded page, the
// message handler, events and channels, the local-origin gate, and the executable itself.
#include "desktop/desktop_app.h"

#include "desktop/app_window.h"
#include "desktop/page_server.h"
#include "dispatch/dispatch.h"
#include "desktop/view_script.h"
#include "sys/asio.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <set>
#include <thread>

namespace {

bool g_display = false;
TempDir* g_data_home = nullptr;

using Clock = std::chrono::steady_clock;

std::filesystem::path data_dir()
{
    return g_data_home->path / "com.tq.brambleyard-desktop";
}

// Commands of the real dispatcher plus two that exercise the shell itself.
bool test_handler(shell::App& app, dispatch::Invoke invoke)
{
    if (invoke.command == "test_channel") {
        auto channel = invoke.open_channel(invoke.arguments->value("onData", Json()));
        if (!channel) {
            invoke.respond(fail("no channel"));
            return true;
        }
        // Sent from another thread, as terminal output is.
        std::thread([channel, respond = std::move(invoke.respond)] {
            for (int i = 0; i < 200; ++i) {
                std::string bytes;
                for (int b = 0; b < 256; ++b)
                    bytes += static_cast<char>((b + i) & 0xff);
                channel->send_bytes(bytes);
            }
            channel->send_json(Json { { "end", true } });
            respond(Json(200));
        }).detach();
        return true;
    }
    if (invoke.command == "test_throws")
        throw std::runtime_error("the body threw");
    if (invoke.command == "test_drops")
        return true; // never answers: the shell must still answer once
    return dispatch::dispatch(app, std::move(invoke));
}

desktop::DesktopApp* g_app = nullptr;

// One application for the whole process, as in the program.
desktop::DesktopApp& the_app()
{
    static desktop::DesktopApp* app = g_app = [] {
        auto* created = started_app(test_handler);
        created->open_main_window();
        return created;
    }();
    return *app;
}

WebKitWebView* loaded_main_view()
{
    auto& app = the_app();
    WebKitWebView* view = app.find_view("main");
    EXPECT_TRUE(pump([&] { return evaluate(view, "return (document.getElementById('root')?.textContent ?? '').startsWith('BrambleYard')") == true; }))
        << "the embedded page did not render";
    return view;
}

} // namespace

TEST(DesktopWindow, MainWindowShowsTheEmbeddedPage)
{
    if (!g_display)
        GTEST_SKIP() << "no display";
    WebKitWebView* view = loaded_main_view();
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "BrambleYard");
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(window)));
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 832);
    // The window shows the build's icon, byte for byte the decoded 32 x 32 image.
    GList* icons = gtk_window_get_default_icon_list();
    ASSERT_EQ(g_list_length(icons), 1u);
    auto* icon = GDK_PIXBUF(icons->data);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    EXPECT_EQ(gdk_pixbuf_get_byte_length(icon), 4096u);
    EXPECT_EQ(std::memcmp(gdk_pixbuf_read_pixels(icon), desktop::WINDOW_ICON_RGBA, 4096), 0);
    // Not a blank square: the logo has opaque and transparent pixels.
    int opaque = 0, clear = 0;
    for (int i = 3; i < 4096; i += 4) {
        opaque += desktop::WINDOW_ICON_RGBA[i] == 255;
        clear += desktop::WINDOW_ICON_RGBA[i] == 0;
    }
    EXPECT_GT(opaque, 0);
    EXPECT_GT(clear, 0);
    g_list_free(icons);
    // Our scheme is a secure context, and lazily loaded module chunks come through it.
    EXPECT_EQ(evaluate(view, "return [window.isSecureContext, typeof crypto.randomUUID]"), Unordered::parse(R"([true,"function"])"));
    EXPECT_EQ(evaluate(view, "return (await fetch('./index.html?x=1')).status"), 200);
    EXPECT_EQ(evaluate(view, "return (await fetch('./assets/none.js')).status"), 404);
}

TEST(DesktopWindow, PageCallsAreAnsweredOnceWithTheValueOrTheErrorText)
{
    if (!g_display)
        GTEST_SKIP() << "no display";
    WebKitWebView* view = loaded_main_view();
    struct Case {
        const char* name;
        std::string message;
        std::string reply;
    };
    const Case cases[] = {
        { "store write", R"({"command":"save_store","args":{"key":"smoke","value":"\"hi\""}})", R"({"ok":true,"value":null})" },
        { "null value", R"({"command":"load_app_data","args":{"key":"never-saved"}})", R"({"ok":true,"value":null})" },
        { "unknown command", R"({"command":"no_such","args":{}})", R"({"ok":false,"error":"command no_such not found"})" },
        { "bad argument", R"({"command":"save_store","args":{"key":1}})", "" },
        { "body throws", R"({"command":"test_throws","args":{}})", R"({"ok":false,"error":"command test_throws failed: the body threw"})" },
        { "never answered", R"({"command":"test_drops","args":{}})", R"({"ok":false,"error":"the command ended without an answer"})" },
        { "not a call", "[1,2]", R"({"ok":false,"error":"the call is not a JSON object"})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Unordered got = post_message(view, c.message);
        if (c.reply.empty())
            EXPECT_TRUE(got.is_object() && got.value("ok", true) == false && got["error"].is_string()) << got;
        else
            EXPECT_EQ(got, Unordered::parse(c.reply));
    }
    std::ifstream file(data_dir() / "store" / "smoke.json");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "\"hi\"");
}

TEST(DesktopWindow, EventsAndChannelMessagesReachThePageInOrder)
{
    if (!g_display)
        GTEST_SKIP() << "no display";
    WebKitWebView* view = loaded_main_view();
    // Record what the page's ipc module receives.
    ASSERT_EQ(evaluate(view, R"(
        const ipc = window.__brambleyardIpc;
        if (!ipc.recorded) { const receive = ipc.receive; ipc.recorded = [];
            ipc.receive = (m) => { ipc.recorded.push(m); receive(m); }; }
        ipc.recorded.length = 0;
        return true)"), true);
    for (int i = 0; i < 3; ++i)
        (void)the_app().emit("smoke-event", Json { { "n", i }, { "text", "ü\u2028" } });
    ASSERT_TRUE(pump([&] { return evaluate(view, "return window.__brambleyardIpc.recorded.length") == 3; }));
    EXPECT_EQ(evaluate(view, "return window.__brambleyardIpc.recorded.map((m) => [m.event, m.payload.n, m.payload.text])"),
        Unordered::parse(R"([["smoke-event",0,"ü\u2028"],["smoke-event",1,"ü\u2028"],["smoke-event",2,"ü\u2028"]])"));

    const Unordered check = evaluate(view, R"(
        window.__brambleyardIpc.recorded.length = 0;
        const reply = JSON.parse(await window.webkit.messageHandlers.brambleyard.postMessage(
            JSON.stringify({ command: 'test_channel', args: { onData: { __brambleyardChannel: 7 } } })));
        await new Promise((resolve) => { const wait = () => window.__brambleyardIpc.recorded.length >= 201 ? resolve() : setTimeout(wait, 5); wait(); });
        const messages = window.__brambleyardIpc.recorded;
        for (let i = 0; i < 200; i++) {
            const m = messages[i];
            if (m.type !== 'channel' || m.id !== 7) return 'not a channel message at ' + i;
            const bytes = Uint8Array.from(atob(m.bytes), (c) => c.charCodeAt(0));
            if (bytes.length !== 256) return 'wrong length at ' + i;
            for (let b = 0; b < 256; b++) if (bytes[b] !== ((b + i) & 255)) return 'wrong byte at ' + i + ':' + b;
        }
        return [reply.value, messages[200].json])");
    EXPECT_EQ(check, Unordered::parse(R"([200,{"end":true}])"));
}

TEST(DesktopWindow, EvalWebviewRunsAsTheMainPageGlobalScript)
{
    if (!g_display)
        GTEST_SKIP() << "no display";
    WebKitWebView* view = loaded_main_view();
    auto& app = the_app();
    EXPECT_EQ(app.webview_labels(), std::vector<std::string> { "main" });
    ASSERT_TRUE(app.eval_webview("main", "var evalGlobal = 'é' + 1; throw new Error('ignored')"));
    ASSERT_TRUE(app.eval_webview("main", "window.evalSecond = evalGlobal + '!'"));
    EXPECT_TRUE(pump([&] { return evaluate(view, "return window.evalSecond ?? null") == Unordered("é1!"); }));
    const auto missing = app.eval_webview("browser-1", "1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "webview 'browser-1' not found");
}

// Remote pages live only in the Browser tool's child views (browser_window_test.cpp).
TEST(DesktopWindow, TheMainViewStaysLocal)
{
    if (!g_display)
        GTEST_SKIP() << "no display";
    WebKitWebView* main_view = loaded_main_view();
    PageServer server("<!doctype html><title>remote</title><p>remote page</p>");
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port);

    evaluate(main_view, "location.href = '" + origin + "/away'; return true");
    evaluate(main_view, "window.open('" + origin + "/popup'); return true");
    settle(std::chrono::milliseconds(500));
    EXPECT_TRUE(desktop::is_local_uri(webkit_web_view_get_uri(main_view))) << webkit_web_view_get_uri(main_view);
    EXPECT_EQ(server.paths(), std::vector<std::string> {});
}

namespace {

// One call over the test bridge's WebSocket.
Json bridge_call(const std::string& url, const Json& call)
{
    namespace beast = boost::beast;
    namespace asio = boost::asio;
    // http://127.0.0.1:<port>/<token>/index.html
    const auto host_start = url.find("//") + 2;
    const auto path_start = url.find('/', host_start);
    const std::string host = url.substr(host_start, path_start - host_start);
    const std::string port = host.substr(host.find(':') + 1);
    const std::string token = url.substr(path_start + 1, url.find('/', path_start + 1) - path_start - 1);
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
    ws.set_option(beast::websocket::stream_base::decorator([host](beast::websocket::request_type& request) {
        request.set(beast::http::field::origin, "http://" + host);
    }));
    ws.handshake(host, "/" + token + "/ipc");
    ws.write(asio::buffer(call.dump()));
    beast::flat_buffer buffer;
    ws.read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
}

} // namespace

TEST(DesktopWindow, ExecutableOpensTheWindowAndItsPageWritesTheStore)
{
    if (!g_display)
        GTEST_SKIP() << "no display";
#ifndef BRAMBLEYARD_TEST_BRIDGE
    GTEST_SKIP() << "built without the test bridge";
#endif
    // Only the executable's window may be on the screen for the screenshot.
    GtkWidget* own_window = g_app ? gtk_widget_get_toplevel(GTK_WIDGET(g_app->find_view("main"))) : nullptr;
    if (own_window) {
        gtk_widget_hide(own_window);
        pump([] { return !gtk_events_pending(); });
    }
    TempDir home;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    sys::SpawnOptions options;
    options.argv = { BRAMBLEYARD_EXECUTABLE };
    options.environment = { "PATH=/usr/bin:/bin", "HOME=" + home.path.string(),
        "XDG_DATA_HOME=" + home.path.string(), "DISPLAY=" + std::string(std::getenv("DISPLAY")),
        "BRAMBLEYARD_TEST_BRIDGE=1" };
    if (const char* authority = std::getenv("XAUTHORITY"))
        options.environment.push_back("XAUTHORITY=" + std::string(authority));
    options.stdout_fd = out[1];
    const auto error_log = home.path / "stderr.txt";
    const int error_fd = ::open(error_log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    options.stderr_fd = error_fd;
    auto pid = sys::spawn(options);
    ::close(error_fd);
    ::close(out[1]);
    ASSERT_TRUE(pid) << pid.error();
    // Ends and reaps the program however the test ends.
    struct Reaper {
        pid_t pid;
        GtkWidget* window;
        ~Reaper()
        {
            ::kill(pid, SIGTERM);
            (void)sys::wait_for(pid);
            if (window)
                gtk_widget_show(window);
        }
    } reaper { *pid, own_window };

    // The bridge line tells where to reach the running program.
    std::string printed;
    const auto read_deadline = Clock::now() + std::chrono::seconds(30);
    while (printed.find('\n') == std::string::npos && Clock::now() < read_deadline) {
        pollfd ready { out[0], POLLIN, 0 };
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ASSERT_TRUE(printed.starts_with("test bridge: http://127.0.0.1:")) << printed;
    const std::string url = printed.substr(13, printed.find('\n') - 13);

    // The page in the window posts a store write through its own message handler.
    const auto file = home.path / "com.tq.brambleyard-desktop" / "store" / "from-window.json";
    const Json call { { "id", 1 }, { "command", "eval_webview" },
        { "args", { { "label", "main" }, { "script",
            "const text = document.getElementById('root')?.textContent ? document.title : ''; if (text)"
            " window.webkit.messageHandlers.brambleyard.postMessage(JSON.stringify({command:'save_store',"
            "args:{key:'from-window',value:text}}))" } } } };
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(file) && Clock::now() < deadline) {
        const Json reply = bridge_call(url, call);
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << "the program's stderr: " << home.read("stderr.txt");
    std::ifstream stored(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "BrambleYard");

    // The window is on the screen: not one flat colour, and the page's light text is there.
    const auto png = std::filesystem::path(BRAMBLEYARD_EXECUTABLE).parent_path() / "window-smoke.png";
    const auto screen = screen_rgb({}, png);
    ASSERT_TRUE(screen) << screen.error();
    const std::string& pixels = *screen;
    ASSERT_FALSE(pixels.empty()) << "no screenshot";
    std::set<std::uint32_t> colours;
    std::size_t bright = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
        const auto r = static_cast<unsigned char>(pixels[i]), g = static_cast<unsigned char>(pixels[i + 1]),
                   b = static_cast<unsigned char>(pixels[i + 2]);
        colours.insert((r << 16) | (g << 8) | b);
        if (r > 160 && g > 160 && b > 160)
            ++bright;
    }
    EXPECT_GT(colours.size(), 3u);
    EXPECT_GT(bright, 20u);

}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TempDir data_home;
    g_data_home = &data_home;
    ::setenv("XDG_DATA_HOME", data_home.path.c_str(), 1);
    g_display = desktop::open_display();
    return RUN_ALL_TESTS();
}
