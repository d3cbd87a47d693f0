// A page's push stream in the real window: frames however the socket cuts them, the order of
// channel bytes, channel messages, events and scripts, flow control, a reload, a page too busy to
// read, and offers the page extension must refuse.
#include "desktop/page_push.h"

#include "desktop/app_window.h"
#include "desktop/desktop_app.h"
#include "desktop/page_server.h"
#include "desktop/push_frames.h"
#include "desktop/view_script.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace push = desktop::push;

TEST(PushFrames, ReaderTakesEveryFrameHoweverTheStreamIsCut)
{
    std::string stream;
    push::append_frame(stream, push::Kind::Fence, 3, {});
    push::append_frame(stream, push::Kind::Script, 0, "window.x = 1");
    push::append_frame(stream, push::Kind::Bytes, 0xfeedbeef, std::string("a\0\xff\n", 4));
    push::append_frame(stream, push::Kind::Bytes, 7, std::string(300000, '\x80'));
    push::append_frame(stream, push::Kind::Script, 0, "");
    for (const std::size_t cut : { std::size_t { 1 }, std::size_t { 2 }, push::HEADER_BYTES, push::HEADER_BYTES + 1,
             std::size_t { 4096 }, stream.size() }) {
        SCOPED_TRACE(cut);
        push::FrameReader reader;
        std::vector<std::tuple<push::Kind, std::uint32_t, std::string>> frames;
        for (std::size_t at = 0; at < stream.size(); at += cut) {
            reader.feed(std::string_view(stream).substr(at, cut));
            while (const auto frame = reader.next())
                frames.emplace_back(frame->kind, frame->value, std::string(frame->payload));
        }
        ASSERT_EQ(frames.size(), 5u);
        EXPECT_EQ(frames[0], std::make_tuple(push::Kind::Fence, 3u, std::string()));
        EXPECT_EQ(frames[1], std::make_tuple(push::Kind::Script, 0u, std::string("window.x = 1")));
        EXPECT_EQ(frames[2], std::make_tuple(push::Kind::Bytes, 0xfeedbeefu, std::string("a\0\xff\n", 4)));
        EXPECT_EQ(frames[3], std::make_tuple(push::Kind::Bytes, 7u, std::string(300000, '\x80')));
        EXPECT_EQ(frames[4], std::make_tuple(push::Kind::Script, 0u, std::string()));
        EXPECT_FALSE(reader.broken());
    }
    // An unknown kind or a payload past the limit breaks the stream for good.
    for (const auto& bad : { std::string("\x09\0\0\0\0\0\0\0\0", 9), std::string("\x02\0\0\0\0\0\0\0\x7f", 9) }) {
        push::FrameReader reader;
        reader.feed(bad);
        push::append_frame(stream, push::Kind::Script, 0, "later");
        reader.feed(stream);
        EXPECT_FALSE(reader.next());
        EXPECT_TRUE(reader.broken());
    }
}

// What the flood command's sender saw, read by the test on the GUI thread.
struct Flood {
    std::atomic<long> blocked_at { -1 };
    std::atomic<long> sent { 0 };
    std::atomic<bool> ended { false };
};
Flood* g_flood = nullptr;

constexpr std::size_t PIECE = 64 * 1024;

char flood_byte(std::size_t offset)
{
    return static_cast<char>((offset * 7 + 3) & 0xff);
}

// The real dispatcher plus commands that push from another thread, as terminal output does.
bool push_handler(shell::App& app, dispatch::Invoke invoke)
{
    const Json channel_reference = invoke.arguments->value("onData", Json());
    if (invoke.command == "test_probe") {
        auto channel = invoke.open_channel(channel_reference);
        channel->send_bytes("p");
        channel->send_json(Json { { "end", true } });
        invoke.respond(Json(nullptr));
        return true;
    }
    if (invoke.command == "test_mixed") {
        auto channel = invoke.open_channel(channel_reference);
        std::thread([&app, channel] {
            for (int i = 0; i < 50; ++i) {
                channel->send_bytes(std::string(256, static_cast<char>(i)));
                if (i % 10 == 0)
                    channel->send_json(Json { { "n", i } });
                if (i % 10 == 5)
                    (void)app.emit("push-event", Json { { "n", i } });
                if (i % 10 == 7)
                    (void)app.eval_webview("main", "window.__pushed.push({ kind: 'eval', n: " + std::to_string(i) + " })");
            }
            channel->send_json(Json { { "end", true } });
        }).detach();
        invoke.respond(Json(nullptr));
        return true;
    }
    if (invoke.command == "test_flood") {
        auto channel = invoke.open_channel(channel_reference);
        const std::size_t total = invoke.arguments->value("bytes", std::size_t { 0 });
        std::thread([channel, total, flood = g_flood] {
            std::size_t sent = 0;
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (sent < total && std::chrono::steady_clock::now() < deadline) {
                if (!channel->wait_for_room(50ms)) {
                    if (flood->blocked_at < 0)
                        flood->blocked_at = static_cast<long>(sent);
                    continue;
                }
                std::string piece(PIECE, '\0');
                for (std::size_t i = 0; i < PIECE; ++i)
                    piece[i] = flood_byte(sent + i);
                if (!channel->send_bytes(piece))
                    break;
                sent += PIECE;
                flood->sent = static_cast<long>(sent);
            }
            channel->send_json(Json { { "end", true } });
            flood->ended = true;
        }).detach();
        invoke.respond(Json(nullptr));
        return true;
    }
    return dispatch::dispatch(app, std::move(invoke));
}

desktop::DesktopApp* g_push_app = nullptr;

WebKitWebView* main_view()
{
    if (!g_push_app) {
        g_push_app = started_app(push_handler);
        g_push_app->open_main_window();
    }
    WebKitWebView* view = g_push_app->find_view("main");
    EXPECT_TRUE(pump([&] { return evaluate(view, "return !!window.__brambleyardIpc?.receiveBytes") == true; }))
        << "the page did not start";
    return view;
}

// Records, in one list, what reaches the page's ipc entry points (window.__pushed); channel
// bytes of `flood` are checked and acknowledged here, and held unread while __held is set.
constexpr const char* RECORD = R"(
    const ipc = window.__brambleyardIpc;
    if (!ipc.recording) {
        ipc.recording = true;
        window.__pushed = [];
        window.__flood = { got: 0, bad: -1, held: [] };
        const receive = ipc.receive, receiveBytes = ipc.receiveBytes;
        const post = (m) => window.webkit.messageHandlers.brambleyard.postMessage(JSON.stringify(m));
        const take = (bytes) => {
            const f = window.__flood;
            for (let i = 0; i < bytes.length && f.bad < 0; i++)
                if (bytes[i] !== (((f.got + i) * 7 + 3) & 255)) f.bad = f.got + i;
            f.got += bytes.length;
            post({ channelAck: 31, bytes: bytes.length });
        };
        window.__release = () => { const held = window.__flood.held; window.__flood.held = []; window.__held = false; held.forEach(take); };
        // Only this test's: the page's own panes and events go on as usual.
        const ours = (id) => id === 5 || id === 41;
        ipc.receive = (m) => {
            if (m.type === 'event' && m.event === 'push-event') window.__pushed.push({ kind: 'event', n: m.payload.n });
            else if (m.type === 'channel' && ours(m.id) && m.json) window.__pushed.push({ kind: 'json', id: m.id, json: m.json });
            else if (m.type === 'channel' && ours(m.id)) window.__pushed.push({ kind: 'base64', id: m.id });
            receive(m);
        };
        ipc.receiveBytes = (id, bytes) => {
            if (id === 31) { if (window.__held) window.__flood.held.push(bytes.slice()); else take(bytes); return; }
            if (ours(id)) window.__pushed.push({ kind: 'raw', id, length: bytes.length, first: bytes[0] });
            receiveBytes(id, bytes);
        };
    }
    window.__pushed.length = 0;
)";

std::string call(const std::string& command, int channel, const Json& extra = Json::object())
{
    Json args = extra;
    args["onData"] = Json { { "__brambleyardChannel", channel } };
    return "window.webkit.messageHandlers.brambleyard.postMessage(" + Json(Json { { "command", command }, { "args", args } }.dump()).dump() + ");";
}

// Waits until the page's bytes come over its stream: a probe byte arrives raw.
bool stream_is_up(WebKitWebView* view)
{
    return pump([&] {
        const Unordered got = evaluate(view, std::string(RECORD) + call("test_probe", 5) + R"(
            await new Promise((resolve) => { const wait = () => window.__pushed.some((m) => m.json?.end) ? resolve() : setTimeout(wait, 5); wait(); });
            return window.__pushed[0].kind)");
        return got == "raw";
    });
}

class PushStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop::open_display())
            GTEST_SKIP() << "no display";
        if (!desktop::page_extension_directory())
            GTEST_SKIP() << "the page extension is not built";
        view = main_view();
        ASSERT_TRUE(stream_is_up(view)) << "the page's push stream did not come up";
        g_flood = &flood;
    }
    void TearDown() override
    {
        // A sender still running must find the page gone, not this test's record.
        if (view)
            (void)evaluate(view, "window.__release && window.__release(); return true");
        pump([&] { return flood.ended || flood.sent == 0; }, 30s);
    }
    WebKitWebView* view = nullptr;
    Flood flood;
};

TEST_F(PushStream, BytesMessagesEventsAndScriptsKeepTheirOrder)
{
    const Unordered got = evaluate(view, std::string(RECORD) + call("test_mixed", 41) + R"(
        await new Promise((resolve) => { const wait = () => window.__pushed.some((m) => m.json?.end) ? resolve() : setTimeout(wait, 5); wait(); });
        return window.__pushed)");
    Unordered expected = Unordered::array();
    for (int i = 0; i < 50; ++i) {
        expected.push_back({ { "kind", "raw" }, { "id", 41 }, { "length", 256 }, { "first", i } });
        if (i % 10 == 0)
            expected.push_back({ { "kind", "json" }, { "id", 41 }, { "json", { { "n", i } } } });
        if (i % 10 == 5)
            expected.push_back({ { "kind", "event" }, { "n", i } });
        if (i % 10 == 7)
            expected.push_back({ { "kind", "eval" }, { "n", i } });
    }
    expected.push_back({ { "kind", "json" }, { "id", 41 }, { "json", { { "end", true } } } });
    EXPECT_EQ(got, expected);
}

TEST_F(PushStream, ASenderWaitsAtTheWindowWhileThePageHoldsItsBytes)
{
    constexpr std::size_t TOTAL = 6 * 1024 * 1024;
    ASSERT_EQ(evaluate(view, std::string(RECORD) + "window.__held = true;" + call("test_flood", 31, { { "bytes", TOTAL } })
                  + "return true"),
        true);
    // The page reads nothing: the sender stops within the window (one piece may be on its way).
    ASSERT_TRUE(pump([&] { return flood.blocked_at >= 0; }, 30s)) << "the sender never had to wait";
    settle(300ms);
    EXPECT_LE(flood.sent.load(), static_cast<long>(shell::CHANNEL_WINDOW_BYTES + PIECE));
    EXPECT_FALSE(flood.ended);
    // Once the page reads again, everything arrives, byte for byte.
    ASSERT_EQ(evaluate(view, "window.__release(); return true"), true);
    ASSERT_TRUE(pump([&] { return evaluate(view, "return window.__flood.got") == TOTAL; }, 60s))
        << "the page got " << evaluate(view, "return window.__flood.got");
    EXPECT_EQ(evaluate(view, "return window.__flood.bad"), -1);
    EXPECT_TRUE(pump([&] { return flood.ended.load(); }));
}

TEST_F(PushStream, AReloadEndsTheOldPagesSendersAndTheNewPageGetsAStream)
{
    ASSERT_EQ(evaluate(view, std::string(RECORD) + "window.__held = true;" + call("test_flood", 31, { { "bytes", 1u << 30 } })
                  + "return true"),
        true);
    ASSERT_TRUE(pump([&] { return flood.blocked_at >= 0; }, 30s));
    webkit_web_view_reload(view);
    EXPECT_TRUE(pump([&] { return flood.ended.load(); }, 30s)) << "the sender still waits for a page that is gone";
    EXPECT_LE(flood.sent.load(), static_cast<long>(shell::CHANNEL_WINDOW_BYTES + 2 * PIECE));
    view = main_view();
    EXPECT_TRUE(stream_is_up(view)) << "the reloaded page has no stream";
}

// The web process reads the page's stream while the page's own thread is busy (its widget
// parsing), so the shell's writes never wait for a turn of the page's loop.
TEST_F(PushStream, ThePagesProcessEmptiesTheSocketWhileThePageIsBusy)
{
    const Unordered id = evaluate(view, R"(
        window.__busy = { got: 0, bad: -1 };
        const receiveBytes = window.__brambleyardIpc.receiveBytes;
        window.__brambleyardIpc.receiveBytes = (id, bytes) => {
            if (id !== 77) return receiveBytes(id, bytes);
            const b = window.__busy;
            for (let i = 0; i < bytes.length && b.bad < 0; i++)
                if (bytes[i] !== (((b.got + i) * 7 + 3) & 255)) b.bad = b.got + i;
            b.got += bytes.length;
        };
        return window.__brambleyardIpc.pushId)");
    ASSERT_TRUE(id.is_string());
    // A second offer with the document's own id replaces the app's stream (the page is reloaded
    // at the end, so the next test has the app's again).
    std::unique_ptr<desktop::PushStream> stream;
    bool answered = false;
    desktop::open_push_stream(view, id.get<std::string>(), [] {}, [&](std::unique_ptr<desktop::PushStream> taken) {
        stream = std::move(taken);
        answered = true;
    });
    ASSERT_TRUE(pump([&] { return answered; }));
    ASSERT_TRUE(stream) << "the page refused its own document's id";

    constexpr int BUSY_MS = 3000;
    const std::string busy = "window.__busy.until = Date.now() + " + std::to_string(BUSY_MS)
        + "; while (Date.now() < window.__busy.until);";
    webkit_web_view_call_async_javascript_function(
        view, busy.data(), static_cast<gssize>(busy.size()), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Well past the start of the busy loop: from here on only another thread can read.
    settle(300ms);
    // Ten times what the socket itself holds.
    constexpr std::size_t TOTAL = 2 * 1024 * 1024;
    std::string frames;
    for (std::size_t sent = 0; sent < TOTAL; sent += PIECE) {
        std::string piece(PIECE, '\0');
        for (std::size_t i = 0; i < PIECE; ++i)
            piece[i] = flood_byte(sent + i);
        push::append_frame(frames, push::Kind::Bytes, 77, piece);
    }
    stream->send(std::move(frames));
    ASSERT_TRUE(pump([&] { return stream->waiting() == 0; }, 60s)) << stream->waiting() << " bytes were never read";
    const double drained_ms = static_cast<double>(g_get_real_time()) / 1000;
    ASSERT_TRUE(pump([&] { return evaluate(view, "return window.__busy.got") == TOTAL; }, 60s));
    EXPECT_EQ(evaluate(view, "return window.__busy.bad"), -1);
    EXPECT_LT(drained_ms, evaluate(view, "return window.__busy.until").get<double>())
        << "the socket was read only once the page was free again";

    stream.reset();
    webkit_web_view_reload(view);
    ASSERT_TRUE(pump([&] {
        const Unordered now = evaluate(view, "return window.__brambleyardIpc?.pushId ?? null");
        return now.is_string() && now != id;
    })) << "the page did not reload";
    EXPECT_TRUE(stream_is_up(view)) << "the reloaded page has no stream";
}

// Offers a stream to `view` as the shell does; true when its page took it.
bool offer(WebKitWebView* view, const std::string& document_id)
{
    std::optional<bool> taken;
    desktop::open_push_stream(view, document_id, [] {}, [&](std::unique_ptr<desktop::PushStream> stream) {
        taken = stream != nullptr;
    });
    EXPECT_TRUE(pump([&] { return taken.has_value(); })) << "no answer to the offer";
    return taken.value_or(false);
}

TEST_F(PushStream, OnlyOurPagesDocumentThatAskedTakesAStream)
{
    // Our page, but not the id of its document.
    EXPECT_FALSE(offer(view, "not-the-document"));
    EXPECT_FALSE(offer(view, ""));
    // A page from elsewhere in a view of the same web context, claiming an id of its own.
    PageServer server("<!doctype html><script>window.__brambleyardIpc = { pushId: 'forged', receiveBytes() {} };</script>");
    auto* foreign = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(view), nullptr));
    g_object_ref_sink(foreign);
    webkit_web_view_load_uri(foreign, (server.origin() + "/forged.html").c_str());
    ASSERT_TRUE(pump([&] { return evaluate(foreign, "return window.__brambleyardIpc?.pushId") == "forged"; }));
    EXPECT_FALSE(offer(foreign, "forged"));
    // A view of another context has no extension to take it at all.
    auto* other = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(other);
    webkit_web_view_load_uri(other, (server.origin() + "/forged.html").c_str());
    ASSERT_TRUE(pump([&] { return evaluate(other, "return window.__brambleyardIpc?.pushId") == "forged"; }));
    EXPECT_FALSE(offer(other, "forged"));
    g_object_unref(other);
    g_object_unref(foreign);
    // Our page keeps its own stream through all of it.
    EXPECT_TRUE(stream_is_up(view));
}

} // namespace
