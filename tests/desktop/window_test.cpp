// The real window under a display (scripts/test runs this under Xvfb): the embedded page, the
// message handler, events and channels, the local-origin gate, and the executable itself.
#include "desktop/desktop_app.h"

#include "desktop/app_window.h"
#include "desktop/page_server.h"
#include "dispatch/dispatch.h"
#include "desktop/view_script.h"
#include "desktop/x_input.h"
#include "sys/asio.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <poll.h>
#include <set>
#include <thread>
#include <vector>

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
        if (!ipc.recorded) { const receive = ipc.receive, receiveBytes = ipc.receiveBytes; ipc.recorded = [];
            ipc.receive = (m) => { ipc.recorded.push(m); receive(m); };
            ipc.receiveBytes = (id, bytes) => { ipc.recorded.push({ type: 'channel', id, raw: bytes.slice() }); receiveBytes(id, bytes); }; }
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
            // Raw from the page's push stream, or base64 in a script before it is up.
            const bytes = m.raw ?? Uint8Array.from(atob(m.bytes), (c) => c.charCodeAt(0));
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

// Why the executable cannot be run in a window here; none when it can.
const char* no_program_here()
{
    if (!g_display)
        return "no display";
#ifndef BRAMBLEYARD_TEST_BRIDGE
    return "built without the test bridge";
#endif
    return nullptr;
}

// The executable in its own window with the test bridge, on the data in `home`; ended and reaped
// with this object. Only its window is on the screen meanwhile.
struct RunningProgram {
    explicit RunningProgram(TempDir& home)
        : home(home)
    {
        own_window = g_app ? gtk_widget_get_toplevel(GTK_WIDGET(g_app->find_view("main"))) : nullptr;
        if (own_window) {
            gtk_widget_hide(own_window);
            pump([] { return !gtk_events_pending(); });
        }
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        sys::SpawnOptions options;
        options.argv = { BRAMBLEYARD_EXECUTABLE };
        options.environment = { "PATH=/usr/bin:/bin", "HOME=" + home.path.string(), "SHELL=/bin/sh",
            "XDG_DATA_HOME=" + home.path.string(), "DISPLAY=" + std::string(std::getenv("DISPLAY")),
            "BRAMBLEYARD_TEST_BRIDGE=1" };
        if (const char* authority = std::getenv("XAUTHORITY"))
            options.environment.push_back("XAUTHORITY=" + std::string(authority));
        options.stdout_fd = out[1];
        const int error_fd = ::open((home.path / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        options.stderr_fd = error_fd;
        auto spawned = sys::spawn(options);
        ::close(error_fd);
        ::close(out[1]);
        if (!spawned) {
            ::close(out[0]);
            return;
        }
        pid = *spawned;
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
        if (printed.starts_with("test bridge: http://127.0.0.1:"))
            url = printed.substr(13, printed.find('\n') - 13);
    }
    ~RunningProgram()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            (void)sys::wait_for(pid);
        }
        if (own_window)
            gtk_widget_show(own_window);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Runs `script` in the program's window as the page's own global script.
    Json run_in_window(const std::string& script)
    {
        return bridge_call(url, Json { { "id", 1 }, { "command", "eval_webview" },
                                    { "args", { { "label", "main" }, { "script", script } } } });
    }

    // Runs `script` every `period` until the page has saved `file` or `limit` passed; whether it has.
    bool run_until_saved(const std::string& script, const std::filesystem::path& file, std::chrono::seconds limit,
        std::chrono::milliseconds period)
    {
        const auto deadline = Clock::now() + limit;
        while (!std::filesystem::exists(file) && Clock::now() < deadline) {
            (void)run_in_window(script);
            std::this_thread::sleep_for(period);
        }
        return std::filesystem::exists(file);
    }

    TempDir& home;
    GtkWidget* own_window = nullptr;
    pid_t pid = -1;
    std::string url;
};

} // namespace

TEST(DesktopWindow, ExecutableOpensTheWindowAndItsPageWritesTheStore)
{
    if (const char* why = no_program_here())
        GTEST_SKIP() << why;
    TempDir home;
    RunningProgram program(home);
    ASSERT_FALSE(program.url.empty()) << "the program did not start; its stderr: " << home.read("stderr.txt");
    const std::string url = program.url;

    // The page in the window posts a store write through its own message handler.
    const auto file = home.path / "com.tq.brambleyard-desktop" / "store" / "from-window.json";
    const std::string script = "const text = document.getElementById('root')?.textContent ? document.title : ''; if (text)"
                               " window.webkit.messageHandlers.brambleyard.postMessage(JSON.stringify({command:'save_store',"
                               "args:{key:'from-window',value:text}}))";
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(file) && Clock::now() < deadline) {
        const Json reply = program.run_in_window(script);
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << "the program's stderr: " << home.read("stderr.txt");
    std::ifstream stored(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "BrambleYard");

    // The window is on the screen: not one flat colour, and the page's light text is there. Under
    // load the first paint can come after the store write, so the screen is taken until it shows.
    const auto png = std::filesystem::path(BRAMBLEYARD_EXECUTABLE).parent_path() / "window-smoke.png";
    std::size_t colour_count = 0, bright = 0;
    const auto paint_deadline = Clock::now() + std::chrono::seconds(15);
    do {
        const auto screen = screen_rgb({}, png);
        ASSERT_TRUE(screen) << screen.error();
        const std::string& pixels = *screen;
        ASSERT_FALSE(pixels.empty()) << "no screenshot";
        std::set<std::uint32_t> colours;
        bright = 0;
        for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
            const auto r = static_cast<unsigned char>(pixels[i]), g = static_cast<unsigned char>(pixels[i + 1]),
                       b = static_cast<unsigned char>(pixels[i + 2]);
            colours.insert((r << 16) | (g << 8) | b);
            if (r > 160 && g > 160 && b > 160)
                ++bright;
        }
        colour_count = colours.size();
        if (colour_count > 3 && bright > 20)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (Clock::now() < paint_deadline);
    EXPECT_GT(colour_count, 3u);
    EXPECT_GT(bright, 20u);
}

namespace {

// The mapped window titled `title` under `parent` (another program's too), looked for in the
// root's children and, under a window manager, in the frames it puts around them.
std::optional<Window> window_titled(Display* x, const char* title, Window parent = 0, int depth = 2)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(x, parent ? parent : DefaultRootWindow(x), &root, &up, &children, &count))
        return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes {};
        if (XFetchName(x, children[i], &name) && name && std::strcmp(name, title) == 0
            && XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
        XFree(name);
        if (!found && depth > 1)
            found = window_titled(x, title, children[i], depth - 1);
    }
    XFree(children);
    return found;
}

} // namespace

TEST(DesktopWindow, ListingAudioDevicesAndChoosingAFolderWriteNothingToStandardError)
{
    if (const char* why = no_program_here())
        GTEST_SKIP() << why;
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display))
        GTEST_SKIP() << "not X11";
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    TempDir home;
    RunningProgram program(home);
    ASSERT_FALSE(program.url.empty()) << "the program did not start; its stderr: " << home.read("stderr.txt");
    const auto store = home.path / "com.tq.brambleyard-desktop" / "store";

    // The audio devices (PortAudio tries every ALSA name and the JACK server), then the folder
    // chooser (it saves its settings through GSettings as it opens and closes), each answer noted.
    const std::string script = "const call = (command, args = {}) => window.webkit.messageHandlers.brambleyard.postMessage("
                               "JSON.stringify({ command, args }));"
                               " if (document.getElementById('root')?.textContent && !window.__asked) { window.__asked = true;"
                               " call('stt_list_devices').then(() => call('save_store', { key: 'listed', value: 'yes' }))"
                               " .then(() => call('shell:dialog.open', { options: { directory: true } }))"
                               " .then(() => call('save_store', { key: 'chosen', value: 'yes' })); }";
    ASSERT_TRUE(program.run_until_saved(script, store / "listed.json", std::chrono::seconds(60), std::chrono::milliseconds(200)))
        << "the devices were not listed; stderr: " << home.read("stderr.txt");
    std::optional<Window> chooser;
    ASSERT_TRUE(pump([&] { return (chooser = window_titled(x, "Open Folder")).has_value(); })) << "no folder chooser";
    // Escape over the chooser closes it; the keys go to the window under the pointer.
    int at_x = 0, at_y = 0;
    Window child = 0;
    XTranslateCoordinates(x, *chooser, DefaultRootWindow(x), 20, 20, &at_x, &at_y, &child);
    const XInput input { x };
    input.move_to(at_x, at_y);
    input.keys({ XK_Escape });
    EXPECT_TRUE(pump([&] { return std::filesystem::exists(store / "chosen.json"); })) << "the chooser did not close";
    EXPECT_EQ(home.read("stderr.txt"), "");
}

namespace {

// About `megabytes` MB of lines mixing two-, three- and four-byte characters so the reader's pieces
// end inside characters of every length, a synchronized-output frame every 97th line and one lone
// invalid byte, between two marker lines.
struct MixedOutput {
    std::string file;
    // What the widget must be handed: line feeds as CR LF, the invalid byte as U+FFFD.
    std::size_t expected_length = 0;
    std::uint32_t expected_fnv = 2166136261u;
    // The last lines as the screen shows them.
    std::vector<std::string> last_lines;
};

MixedOutput mixed_output(std::size_t megabytes)
{
    static const char* const mix[] = { "é", "漢", "😀", "ñü", "✓", "│", "ß字", "a" };
    MixedOutput out;
    std::vector<std::string> shown;
    out.file = "@@output-begin@@\n";
    for (int i = 0; out.file.size() < megabytes * 1024 * 1024; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%08d", i);
        std::string text = std::string(number) + " ascii ";
        for (int k = 0; k < 6 + i % 7; ++k)
            text += mix[(i + k) % 8];
        text += " end";
        if (i == 1000) {
            out.file += "lone:\xff:byte\n";
            shown.push_back("lone:\xef\xbf\xbd:byte");
        } else {
            out.file += i % 97 == 0 ? "\x1b[?2026h" + text + "\x1b[?2026l\n" : text + "\n";
            shown.push_back(text);
        }
    }
    out.file += "@@output-end@@\n";
    shown.push_back("@@output-end@@");
    const auto add = [&](unsigned char byte) {
        out.expected_fnv = (out.expected_fnv ^ byte) * 16777619u;
        ++out.expected_length;
    };
    for (const char c : out.file) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n')
            add('\r');
        if (byte == 0xff) {
            add(0xef), add(0xbf), add(0xbd);
            continue;
        }
        add(byte);
    }
    out.last_lines.assign(shown.end() - 500, shown.end());
    return out;
}

// One line per thread of process `pid`: its name, state and where it waits in the kernel.
std::string thread_states(pid_t pid)
{
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    };
    std::string states;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string stat = read(task.path() / "stat");
        const auto end = stat.rfind(')');
        states += task.path().filename().string() + " " + read(task.path() / "comm") + " state="
            + (end == std::string::npos ? "?" : stat.substr(end + 2, 1)) + " wchan=" + read(task.path() / "wchan") + "\n";
    }
    return states;
}

// The page's first terminal session, in a script run in the window.
constexpr const char* FIRST_SESSION = "let session; window.__brambleyardTerminals?.forEach((s) => { if (!session) session = s; });";
constexpr const char* SAVE = "const save = (key, value) => window.webkit.messageHandlers.brambleyard.postMessage("
                             "JSON.stringify({command:'save_store', args:{key, value}}));";

} // namespace

TEST(DesktopWindow, LargeMixedOutputReachesAPaneWidgetByteExact)
{
    if (const char* why = no_program_here())
        GTEST_SKIP() << why;
    TempDir home;
    const auto output = mixed_output(50);
    home.write("mixed.txt", output.file);
    const Json spaces = Json::array({ { { "id", "space-output" }, { "name", "Output" }, { "hue", 140 }, { "pinned", false },
        { "workdir", home.path.string() } } });
    home.write("com.tq.brambleyard-desktop/store/brambleyard-spaces.json", spaces.dump());
    home.write("com.tq.brambleyard-desktop/store/brambleyard-active-space.json", Json("space-output").dump());
    RunningProgram program(home);
    ASSERT_FALSE(program.url.empty()) << "the program did not start; its stderr: " << home.read("stderr.txt");
    const auto store = home.path / "com.tq.brambleyard-desktop" / "store";

    // Once the pane shows its prompt, every write to its widget is recorded and the file is cat'ed.
    const std::string start = std::string("(() => {") + FIRST_SESSION + SAVE
        + "if (session && !window.__tapped && /[$#] *$/m.test(session.term.buffer.active.getLine("
          "session.term.buffer.active.baseY + session.term.buffer.active.cursorY)?.translateToString(true) ?? '')) {"
          " window.__tapped = []; const write = session.term.write.bind(session.term);"
          " const ipc = window.__brambleyardIpc; const receive = ipc.receive, receiveBytes = ipc.receiveBytes;"
          " window.__carried = { raw: 0, base64: 0 };"
          " ipc.receiveBytes = (id, bytes) => { window.__carried.raw += bytes.length; receiveBytes(id, bytes); };"
          " ipc.receive = (m) => { if (m.type === 'channel' && m.bytes) window.__carried.base64 += 1; receive(m); };"
          " session.term.write = (data, callback) => { if (data.length) window.__tapped.push(typeof data === 'string'"
          " ? new TextEncoder().encode(data) : data.slice()); return write(data, callback); };"
          " window.webkit.messageHandlers.brambleyard.postMessage(JSON.stringify({command:'write_pty',"
          " args:{id: session.paneId, data: 'cat mixed.txt; echo DONE-$((1+0))\\r'}}));"
          " save('output-started', 'yes'); } })()";
    ASSERT_TRUE(program.run_until_saved(start, store / "output-started.json", std::chrono::seconds(60), std::chrono::milliseconds(250)))
        << "no prompt in the pane; the program's stderr: " << home.read("stderr.txt");

    // Once the shell printed DONE-1, the page saves the length and FNV-1a of what the widget was
    // handed from the begin marker on, and the buffer's last lines before the end marker.
    const std::string check = std::string("(() => {") + FIRST_SESSION + SAVE
        + "if (!session || !window.__tapped) return; const buffer = session.term.buffer.active; const lines = [];"
          " for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));"
          " if (lines.includes('DONE-1')) {"
          " const total = window.__tapped.reduce((n, c) => n + c.length, 0); const all = new Uint8Array(total);"
          " let at = 0; for (const c of window.__tapped) all.set(c, at), (at += c.length);"
          " const marker = new TextEncoder().encode('@@output-begin@@'); let from = -1;"
          " for (let i = all.indexOf(marker[0]); i >= 0 && from < 0; i = all.indexOf(marker[0], i + 1))"
          "  if (marker.every((b, k) => all[i + k] === b)) from = i;"
          " let hash = 0x811c9dc5; const part = from < 0 ? new Uint8Array(0) : all.subarray(from, from + "
        + std::to_string(output.expected_length)
        + "); for (let i = 0; i < part.length; i++) hash = Math.imul(hash ^ part[i], 16777619);"
          " const end = lines.lastIndexOf('@@output-end@@');"
          " save('output-result', JSON.stringify({ found: from >= 0, length: part.length, fnv: hash >>> 0,"
          " carried: window.__carried,"
          " tail: end < 0 ? [] : lines.slice(Math.max(0, end - 499), end + 1) })); } })()";
    const auto result = store / "output-result.json";
    ASSERT_TRUE(program.run_until_saved(check, result, std::chrono::seconds(600), std::chrono::milliseconds(1000)))
        << "the cat did not finish; threads of the program:\n"
                                                 << thread_states(program.pid) << "its stderr: " << home.read("stderr.txt");
    const Json got = Json::parse(home.read("com.tq.brambleyard-desktop/store/output-result.json"));
    ASSERT_TRUE(got.value("found", false)) << "the output's start reached the widget";
    EXPECT_EQ(got.value("length", std::size_t { 0 }), output.expected_length);
    EXPECT_EQ(got.value("fnv", std::uint32_t { 0 }), output.expected_fnv);
    EXPECT_EQ(got.value("tail", std::vector<std::string> {}), output.last_lines);
    // All of it came over the page's push stream as raw bytes, none of it in base64 scripts.
    EXPECT_GE(got["carried"].value("raw", std::size_t { 0 }), output.file.size());
    EXPECT_EQ(got["carried"].value("base64", -1), 0);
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
