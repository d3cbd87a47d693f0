// How fast the real window renders a shell's output, against the terminal widget's own speed in
// the same web view: each round cats a 50 MB file in the window's terminal pane (the project),
// then feeds the same bytes straight to the same widget in 64 KiB writes (the anchor): same
// WebKitGTK view, renderer and size, after one uncounted round of both, with the side that goes
// first alternating. Prints min/median/max of both, the ratio of medians and the longest frame
// gaps. Run by hand under a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/window_render_bench
// BENCH_MB and BENCH_ROUNDS change the size and the rounds (11 by default, at least 5: single
// rounds of either side vary up to 3x on a shared machine, so five leave the ratio to chance).
#include "processes.h"
#include "timing.h"
#include "desktop/app_window.h"
#include "desktop/desktop_app.h"
#include "desktop/view_script.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs the loop as the program's gtk_main does, sleeping only until something is due (the tests'
// pump naps between turns, which would add to every round trip through the GUI thread), until
// `done` or `limit`.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    bool expired = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired)
        gtk_main_iteration_do(TRUE);
    if (!expired)
        g_source_remove(timer);
    return done();
}

// What an async function body returns in the view, or none when `limit` passed first (a late
// answer then lands in memory the caller no longer reads).
std::optional<Unordered> evaluate_within(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit)
{
    struct Answer {
        bool done = false;
        Unordered value;
    };
    auto* answer = new std::shared_ptr<Answer>(std::make_shared<Answer>());
    const std::shared_ptr<Answer> ours = *answer;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                (*answer)->value = Unordered { { "scriptError", error->message } };
                g_error_free(error);
            } else {
                gchar* json = jsc_value_to_json(value, 0);
                (*answer)->value = json ? Unordered::parse(json, nullptr, false) : Unordered();
                g_free(json);
                g_object_unref(value);
            }
            (*answer)->done = true;
        },
        answer);
    if (!run_loop_until([&] { return ours->done; }, limit))
        return std::nullopt;
    return ours->value;
}

[[noreturn]] void stop(const std::string& why)
{
    std::fprintf(stderr, "window_render_bench: stopped: %s\n", why.c_str());
    std::exit(1);
}

Unordered run(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit, const std::string& what)
{
    auto value = evaluate_within(view, body, limit);
    if (!value)
        stop(what + " took longer than " + std::to_string(limit.count() / 1000) + " s");
    if (value->is_object() && value->contains("scriptError"))
        stop(what + ": " + value->dump());
    return *value;
}

// The same file as the bridge benchmark's: numbered lines of plain text.
std::string plain_file(std::size_t megabytes)
{
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789abcdefghijklmnopqrstuvw";
    const std::size_t lines = (megabytes * 1024 * 1024 + text.size() + 11) / (text.size() + 12);
    std::string body;
    body.reserve(lines * (text.size() + 12));
    char number[24];
    for (std::size_t i = 0; i < lines; ++i) {
        std::snprintf(number, sizeof number, "%010zu ", i);
        body += number + text + "\n";
    }
    return body;
}

// The web process of the window (a child of this one) and what its main thread and all its
// threads have run, in milliseconds: whether the pane costs the page more work than the feed.
struct WebCpu {
    double main_ms = 0;
    double all_ms = 0;
};

pid_t web_process()
{
    for (const auto& process : process_table())
        if (process.parent == ::getpid() && process.name == "WebKitWebProces")
            return process.pid;
    return 0;
}

WebCpu web_cpu(pid_t pid)
{
    WebCpu cpu;
    if (pid <= 0)
        return cpu;
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    if (schedstat >> ns)
        cpu.main_ms = ns / 1e6;
    cpu.all_ms = process_cpu_ms(pid);
    return cpu;
}

constexpr const char* SESSION = "let session; window.__brambleyardTerminals?.forEach((s) => { if (!session) session = s; });";

// The page side shared with the bridge's benchmark: window.__benchUntil and window.__benchFeed.
std::string render_page_script()
{
    std::ifstream in(std::filesystem::path(BRAMBLEYARD_SOURCE_DIR) / "bench" / "render_page.js");
    return { std::istreambuf_iterator<char>(in), {} };
}

} // namespace

int main()
{
    start_watchdog("window_render_bench", 60);
    if (!desktop::open_display()) {
        std::fprintf(stderr, "window_render_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    const std::size_t megabytes = std::getenv("BENCH_MB") ? std::strtoul(std::getenv("BENCH_MB"), nullptr, 10) : 50;
    const int rounds = rounds_from_environment(11);
    constexpr auto ROUND_LIMIT = std::chrono::minutes(5);

    char pattern[] = "/tmp/window-render-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        stop("no temporary folder");
    const std::filesystem::path home = pattern;
    const auto store = home / "com.tq.brambleyard-desktop" / "store";
    std::filesystem::create_directories(store);
    const Json spaces = Json::array({ { { "id", "bench" }, { "name", "Bench" }, { "hue", 140 }, { "pinned", false },
        { "workdir", home.string() } } });
    std::ofstream(store / "brambleyard-spaces.json") << spaces.dump();
    std::ofstream(store / "brambleyard-active-space.json") << Json("bench").dump();
    const std::string file = plain_file(megabytes);
    std::ofstream(home / "big.txt", std::ios::binary) << file;
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);

    auto* app = started_app();
    app->open_main_window();
    WebKitWebView* view = app->find_view("main");
    const bool prompt = pump(
        [&] {
            return evaluate(view, std::string(SESSION) + R"(
                const buffer = session?.term.buffer.active;
                return !!buffer && /[$#] ?$/.test(buffer.getLine(buffer.cursorY + buffer.baseY)?.translateToString(true) ?? ''))")
                == true;
        },
        60s);
    if (!prompt)
        stop("no prompt in the pane within 60 s");
    const std::string page_script = render_page_script();
    if (page_script.empty())
        stop("bench/render_page.js not found under " BRAMBLEYARD_SOURCE_DIR);
    (void)run(view, std::string(SESSION) + "window.__benchTerm = session.term; window.__anchor = [];" + page_script + "\nreturn true;",
        30s, "the setup");

    // The anchor's bytes, as the terminal hands them on (line feeds become CR LF), in 4 MiB pieces.
    std::string crlf;
    crlf.reserve(file.size() + file.size() / 50);
    for (const char c : file) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    for (std::size_t at = 0; at < crlf.size(); at += 4u << 20) {
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(crlf.data() + at), std::min<std::size_t>(4u << 20, crlf.size() - at));
        (void)run(view, std::string("window.__anchor.push(Uint8Array.from(atob('") + encoded + "'), (c) => c.charCodeAt(0))); return true",
            60s, "handing the page the anchor's bytes");
        g_free(encoded);
    }

    auto cat = [&](int round) {
        const std::string marker = "BENCH-" + std::to_string(round);
        return run(view,
            std::string(SESSION) + "const until = window.__benchUntil('" + marker
                + "'); window.webkit.messageHandlers.brambleyard.postMessage(JSON.stringify({ command: 'write_pty', args: { id: "
                  "session.paneId, data: 'cat big.txt; echo BENCH-$((" + std::to_string(round) + "+0))\\r' } })); return await until;",
            ROUND_LIMIT, "round " + std::to_string(round) + ": the cat in the pane");
    };
    auto feed = [&](int round) {
        return run(view, "return await window.__benchFeed('FED-" + std::to_string(round) + "');", ROUND_LIMIT,
            "round " + std::to_string(round) + ": the direct feed");
    };
    auto figures = [](const Unordered& run) {
        char text[160];
        std::snprintf(text, sizeof text, "%.2f s (longest frame gap %.0f ms, %.0f frames; web process CPU %.0f ms, %.0f of it its main thread)",
            run.value("ms", 0.0) / 1000, run.value("longestFrameGap", 0.0), run.value("frames", 0.0), run.value("webCpuMs", 0.0),
            run.value("mainCpuMs", 0.0));
        return std::string(text);
    };
    const pid_t web = web_process();
    if (web <= 0)
        std::printf("the window's web process was not found: its processor time shows as 0\n");
    // Runs one side and adds what the web process ran meanwhile to the result.
    auto measured = [&](auto&& side, int round) {
        const WebCpu before = web_cpu(web);
        Unordered result = side(round);
        const WebCpu after = web_cpu(web);
        result["mainCpuMs"] = after.main_ms - before.main_ms;
        result["webCpuMs"] = after.all_ms - before.all_ms;
        return result;
    };
    // The first output in a fresh page runs the widget's code cold, whichever side comes first:
    // one round of both warms it and is not counted.
    // Counts what reaches the page through its binary stream: without the page extension beside
    // the program the pane falls back to scripts, which is not what users run.
    (void)run(view, R"(const ipc = window.__brambleyardIpc; const take = ipc.receiveBytes; window.__benchStreamed = 0;
        ipc.receiveBytes = (id, bytes) => { window.__benchStreamed += bytes.byteLength; return take(id, bytes); }; return true;)",
        30s, "counting the stream's bytes");
    const Unordered warm_cat = measured(cat, -1);
    if (run(view, "return window.__benchStreamed;", 30s, "reading the stream's count").get<double>() < static_cast<double>(file.size()))
        stop("the pane's output did not come through the page's binary stream (is page-extension/ beside the program?)");
    const Unordered warm_feed = measured(feed, -1);
    std::printf("warm-up, not counted: pane %s, direct feed %s\n", figures(warm_cat).c_str(), figures(warm_feed).c_str());

    Alternated times;
    std::vector<double> gaps, feed_gaps, main_cpu, feed_main_cpu;
    for (int round = 0; round < rounds; ++round) {
        // Which side goes first alternates, so neither always follows the other's leftovers.
        Unordered pane, fed;
        if (round % 2 == 0) {
            pane = measured(cat, round);
            fed = measured(feed, round);
        } else {
            fed = measured(feed, round);
            pane = measured(cat, round);
        }
        main_cpu.push_back(pane.value("mainCpuMs", 0.0));
        feed_main_cpu.push_back(fed.value("mainCpuMs", 0.0));
        times.project.push_back(pane.value("ms", 0.0));
        times.anchor.push_back(fed.value("ms", 0.0));
        gaps.push_back(pane.value("longestFrameGap", 0.0));
        feed_gaps.push_back(fed.value("longestFrameGap", 0.0));
        std::printf("round %d%s: pane %s, direct feed %s\n", round, round % 2 ? " (feed first)" : "", figures(pane).c_str(),
            figures(fed).c_str());
        std::fflush(stdout);
    }
    const double mib = static_cast<double>(crlf.size()) / (1024 * 1024);
    auto rate = [&](double ms) { return mib / (ms / 1000); };
    auto project = times.project, anchor = times.anchor;
    const double project_median = quantile(project, 0.5), anchor_median = quantile(anchor, 0.5);
    std::printf("pane (cat in the window):       MiB/s min %.1f median %.1f max %.1f\n", rate(project.back()),
        rate(project_median), rate(project.front()));
    std::printf("direct feed of the same bytes:  MiB/s min %.1f median %.1f max %.1f\n", rate(anchor.back()),
        rate(anchor_median), rate(anchor.front()));
    std::printf("pane speed / direct feed speed (medians): %.0f %% (goal: at least 90 %%)\n", anchor_median / project_median * 100);
    const double gap_median = quantile(gaps, 0.5), feed_gap_median = quantile(feed_gaps, 0.5);
    std::printf("longest frame gap per round in the pane: min %.0f median %.0f max %.0f ms (goal: at most 250 ms)\n", gaps.front(),
        gap_median, gaps.back());
    std::printf("the same in the direct feed:             min %.0f median %.0f max %.0f ms\n", feed_gaps.front(), feed_gap_median,
        feed_gaps.back());
    const double cpu_median = quantile(main_cpu, 0.5), feed_cpu_median = quantile(feed_main_cpu, 0.5);
    std::printf("the page's main thread on the CPU per round: pane median %.0f ms, direct feed median %.0f ms (%.2fx)\n", cpu_median,
        feed_cpu_median, feed_cpu_median > 0 ? cpu_median / feed_cpu_median : 0.0);
    std::error_code error;
    std::filesystem::remove_all(home, error);
    // The pane's shell ends on the hang-up when the process does; _Exit does not flush.
    std::fflush(stdout);
    std::_Exit(0);
}
