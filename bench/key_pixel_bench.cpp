// Key to pixel and rest in the real window, against anchors on the same display, alternated round
// by round: an XTest key press, then XShm reads of the cursor's row until a pixel changes, for
// the terminal pane (a shell's echo through the back end), the same widget in the same window
// echoing locally (no PTY, no back end) and xterm; the same key in one pane of a 31-pane window;
// and the processor time of the idle window's process tree against a bare GTK+WebKit window
// (webview_floor). The rendering mode is the program's own choice unless
// BRAMBLEYARD_HARDWARE_ACCELERATION=on|off forces one. Run by hand under a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/key_pixel_bench
// BENCH_ROUNDS (at least 5) and BENCH_KEYS (at least 20 a round) change the counts; BENCH_IDLE=0
// leaves the idle part out, BENCH_IDLE=only runs nothing else.
#include "processes.h"
#include "timing.h"
#include "desktop/app_window.h"
#include "desktop/desktop_app.h"
#include "desktop/rendering.h"
#include "desktop/view_script.h"
#include "sys/process.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::vector<fs::path> g_homes; // the data homes made, removed at the end

void remove_homes();

[[noreturn]] void stop(const std::string& why)
{
    remove_homes();
    std::fprintf(stderr, "key_pixel_bench: stopped: %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

void remove_homes()
{
    std::error_code error;
    for (const auto& home : g_homes)
        fs::remove_all(home, error);
}

double load_average()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Runs the GUI loop until `done` or `limit`, as the program's gtk_main does.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline)
        gtk_main_iteration_do(FALSE) || (std::this_thread::sleep_for(100us), true);
    return done();
}

Unordered run(WebKitWebView* view, const std::string& body, const std::string& what)
{
    Unordered value = evaluate(view, body);
    if (value.is_object() && value.contains("scriptError"))
        stop(what + ": " + value.dump());
    return value;
}

struct Band {
    int x = 0, y = 0, width = 0, height = 0;
};

// Reads a band of the root window through shared memory, on its own connection.
class BandReader {
public:
    BandReader(Display* display, Band band)
        : m_display(display)
        , m_band(band)
    {
        const int screen = DefaultScreen(display);
        m_image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr,
            &m_shm, static_cast<unsigned>(band.width), static_cast<unsigned>(band.height));
        if (!m_image)
            stop("no XShm image");
        m_shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(m_image->bytes_per_line * m_image->height), IPC_CREAT | 0600);
        m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        XShmAttach(display, &m_shm);
        XSync(display, False);
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
    }
    ~BandReader()
    {
        XShmDetach(m_display, &m_shm);
        XDestroyImage(m_image);
        shmdt(m_shm.shmaddr);
    }
    BandReader(const BandReader&) = delete;
    BandReader& operator=(const BandReader&) = delete;

    std::string read()
    {
        XShmGetImage(m_display, DefaultRootWindow(m_display), m_image, m_band.x, m_band.y, AllPlanes);
        return std::string(m_image->data, static_cast<std::size_t>(m_image->bytes_per_line * m_image->height));
    }

private:
    Display* m_display;
    Band m_band;
    XShmSegmentInfo m_shm {};
    XImage* m_image = nullptr;
};

void tap(Display* display, KeySym key)
{
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// Milliseconds from the key press to the first change in the band, or none after `limit`.
std::optional<double> key_to_change(Display* display, BandReader& reader, KeySym key, std::chrono::milliseconds limit)
{
    const std::string before = reader.read();
    const auto start = Clock::now();
    tap(display, key);
    while (Clock::now() - start < limit)
        if (reader.read() != before)
            return elapsed_ms(start);
    return std::nullopt;
}

// Keys typed and erased on a thread of their own while `pump` keeps the side's loop turning: a
// letter, its change timed, then BackSpace, waited for, so the band is as before the next key.
std::vector<double> type_keys(const std::string& side, Display* display, Band band, int keys,
    const std::function<void(std::atomic<bool>&)>& pump)
{
    std::vector<double> samples;
    std::atomic<bool> done = false;
    std::string failure;
    std::thread typist([&] {
        BandReader reader(display, band);
        // The focus change repaints the cursor: the band must be still before the first key.
        std::string last = reader.read();
        for (auto still = Clock::now(), start = still; Clock::now() - still < 300ms && Clock::now() - start < 5s;)
            if (std::string now = reader.read(); now != last) {
                last = std::move(now);
                still = Clock::now();
            }
        const KeySym letters[] = { XK_a, XK_s, XK_d, XK_f, XK_j, XK_k, XK_l };
        for (int i = 0; i < keys && failure.empty(); ++i) {
            const auto ms = key_to_change(display, reader, letters[i % 7], 3s);
            if (!ms) {
                failure = side + ": no pixel changed within 3 s of a key";
                break;
            }
            samples.push_back(*ms);
            if (!key_to_change(display, reader, XK_BackSpace, 3s))
                failure = side + ": the erase did not show within 3 s";
            // The next key comes after a pause like a typist's, not on the heels of the erase.
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + (i * 17) % 60));
        }
        done = true;
    });
    pump(done);
    typist.join();
    if (!failure.empty())
        stop(failure);
    return samples;
}

constexpr const char* SESSIONS = "const sessions = []; window.__brambleyardTerminals?.forEach((s) => sessions.push(s));";

// The page-side helpers: the band of a widget's cursor row in view coordinates, and the locally
// echoing widget laid over the pane (the same class, options and size as the pane's).
constexpr const char* PAGE_HELPERS = R"(
window.__benchBand = (term) => {
  const screen = term.element.querySelector('.xterm-screen').getBoundingClientRect();
  const row = screen.height / term.rows;
  const y = screen.top + row * term.buffer.active.cursorY;
  return { x: Math.round(screen.left), y: Math.floor(y), width: Math.round(screen.width), height: Math.ceil(row) };
};
window.__benchLocal = (session) => {
  const area = session.container.getBoundingClientRect();
  const box = document.createElement('div');
  box.style.cssText = `position:fixed;left:${area.left}px;top:${area.top}px;width:${area.width}px;height:${area.height}px;z-index:9999;background:#0d0d0f`;
  document.body.appendChild(box);
  const options = { ...session.term.options };
  const term = new session.term.constructor(options);
  term.open(box);
  term.resize(session.term.cols, session.term.rows);
  term.write('local$ ');
  term.onData((data) => term.write(data === '\x7f' ? '\b \b' : data));
  window.__benchLocalTerm = term;
  window.__benchLocalBox = box;
  return true;
};
)";

std::string pane_tree(int leaves, int& next)
{
    if (leaves == 1)
        return R"({"type":"terminal","id":"p)" + std::to_string(next++) + R"("})";
    const int first = leaves / 2;
    const std::string direction = (leaves % 4 < 2) ? "h" : "v";
    const std::string id = "s" + std::to_string(next++);
    return R"({"type":"split","id":")" + id + R"(","direction":")" + direction + R"(","ratio":0.5,"first":)"
        + pane_tree(first, next) + R"(,"second":)" + pane_tree(leaves - first, next) + "}";
}

// The data home of a window with one space whose layout has `panes` panes.
fs::path data_home(int panes, const char* name)
{
    const fs::path home = fs::temp_directory_path() / (std::string("key-pixel-bench-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    const auto store = home / "com.tq.brambleyard-desktop" / "store";
    fs::create_directories(store);
    std::ofstream(home / "one.txt") << "one file\n";
    std::ofstream(store / "brambleyard-spaces.json")
        << R"([{"id":"bench","name":"Bench","hue":140,"pinned":false,"workdir":")" << home.string() << R"("}])";
    std::ofstream(store / "brambleyard-active-space.json") << R"("bench")";
    int next = 0;
    std::ofstream(store / "brambleyard-layout-bench.json") << pane_tree(panes, next);
    g_homes.push_back(home);
    return home;
}

struct Quantiles {
    double p50 = 0, p95 = 0;
};

Quantiles quantiles_of(std::vector<double> values)
{
    return { quantile(values, 0.5), quantile(values, 0.95) };
}

void print_side(const char* name, const std::vector<std::vector<double>>& rounds)
{
    std::vector<double> all;
    std::vector<double> medians;
    for (const auto& round : rounds) {
        all.insert(all.end(), round.begin(), round.end());
        medians.push_back(quantiles_of(round).p50);
    }
    const Quantiles q = quantiles_of(all);
    std::sort(medians.begin(), medians.end());
    std::printf("  %-34s p50 %7.1f  p95 %7.1f ms  (round p50s min %.1f median %.1f max %.1f; %zu keys)\n", name, q.p50, q.p95,
        medians.front(), medians[medians.size() / 2], medians.back(), all.size());
}

double p50_of(const std::vector<std::vector<double>>& rounds)
{
    std::vector<double> all;
    for (const auto& round : rounds)
        all.insert(all.end(), round.begin(), round.end());
    return quantiles_of(all).p50;
}

// How long each thread of `root` and all its descendants has run (nanoseconds by thread id).
std::map<pid_t, double> tree_threads(pid_t root)
{
    const auto table = process_table();
    std::vector<pid_t> family { root };
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& process : table)
            if (process.parent == family[i])
                family.push_back(process.pid);
    std::map<pid_t, double> threads;
    for (const pid_t pid : family)
        add_thread_run_ns(pid, threads);
    return threads;
}

// Percent of one core the tree of `argv` uses over `window` after `settle`, then ended.
double idle_share(const std::vector<std::string>& argv, const fs::path& home, std::chrono::seconds settle, std::chrono::seconds window)
{
    sys::SpawnOptions options;
    options.argv = argv;
    options.environment = { "PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_DATA_HOME=" + home.string(), "SHELL=/bin/sh",
        "DISPLAY=" + std::string(std::getenv("DISPLAY")) };
    for (const char* name : { "XAUTHORITY", desktop::RENDERING_VARIABLE, "WEBKIT_DISABLE_COMPOSITING_MODE" })
        if (const char* value = std::getenv(name))
            options.environment.push_back(std::string(name) + "=" + value);
    options.stdout_fd = options.stderr_fd = -1;
    auto pid = sys::spawn(options);
    if (!pid)
        stop(pid.error());
    std::this_thread::sleep_for(settle);
    int status = 0;
    if (::waitpid(*pid, &status, WNOHANG) == *pid)
        stop(argv[0] + " exited during its idle round");
    const auto before = tree_threads(*pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const double share = run_ms_between(before, tree_threads(*pid)) / elapsed_ms(start) * 100;
    ::kill(*pid, SIGTERM);
    (void)sys::wait_for(*pid);
    return share;
}

// Idle: the program itself with one space on a one-file folder, against the bare window.
void idle_rounds(int rounds, const fs::path& folder)
{
    std::vector<double> app_share, floor_share;
    std::vector<double> idle_loads;
    for (int round = 0; round < rounds; ++round) {
        idle_loads.push_back(load_average());
        const fs::path home = data_home(1, "idle");
        const double app = idle_share({ (folder / "brambleyard").string() }, home, 10s, 15s);
        const double floor = idle_share({ (folder / "webview_floor").string(), (home / "floor-answered").string() }, home, 10s, 15s);
        app_share.push_back(app);
        floor_share.push_back(floor);
        std::printf("idle round %d (load %.1f): window %.3f %%, bare GTK+WebKit window %.3f %% of a core\n", round,
            idle_loads.back(), app, floor);
        std::fflush(stdout);
        fs::remove_all(home);
    }
    auto a = app_share, f = floor_share;
    const double app_median = quantile(a, 0.5), floor_median = quantile(f, 0.5);
    std::printf("idle CPU over 15 s, 10 s after exec (load %.1f-%.1f):\n", *std::min_element(idle_loads.begin(), idle_loads.end()),
        *std::max_element(idle_loads.begin(), idle_loads.end()));
    std::printf("  the window's process tree   min %.3f median %.3f max %.3f %%\n", a.front(), app_median, a.back());
    std::printf("  bare GTK+WebKit window      min %.3f median %.3f max %.3f %%\n", f.front(), floor_median, f.back());
    std::printf("  ratio of medians: %.2fx (goal: at most 2x)\n", floor_median > 0 ? app_median / floor_median : 0.0);
}

} // namespace

int main()
{
    start_watchdog("key_pixel_bench", 30);
    if (!desktop::open_display())
        stop("no display (run it under xvfb-run)");
    const int rounds = rounds_from_environment(5);
    const int keys = std::max(20, std::getenv("BENCH_KEYS") ? std::atoi(std::getenv("BENCH_KEYS")) : 20);
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string idle = std::getenv("BENCH_IDLE") ? std::getenv("BENCH_IDLE") : "";
    if (idle == "only") {
        idle_rounds(rounds, folder);
        remove_homes();
        std::fflush(stdout);
        std::_Exit(0);
    }
    Display* x = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!x || !XTestQueryExtension(x, &event, &error, &major, &minor) || !XShmQueryExtension(x))
        stop("the display lacks XTest or MIT-SHM");

    const char* forced = std::getenv(desktop::RENDERING_VARIABLE);
    const auto mode = desktop::rendering_for(gdk_display_get_default(), {});
    std::printf("rendering: %s (%s)\n", mode == desktop::Rendering::Composited ? "accelerated compositing" : "no compositing",
        forced ? "forced" : "the machine's choice");

    // xterm, the anchor: a small window below the app's, a shell with its echo.
    const fs::path xterm_home = data_home(1, "xterm");
    sys::SpawnOptions xterm_options;
    xterm_options.argv = { "xterm", "-T", "key-pixel-bench-xterm", "-geometry", "80x6+1000+850", "-e", "/bin/sh" };
    xterm_options.environment = { "PATH=/usr/bin:/bin", "HOME=" + xterm_home.string(), "PS1=$ ",
        "DISPLAY=" + std::string(std::getenv("DISPLAY")) };
    if (const char* authority = std::getenv("XAUTHORITY"))
        xterm_options.environment.push_back("XAUTHORITY=" + std::string(authority));
    auto xterm = sys::spawn(xterm_options);
    if (!xterm)
        stop("xterm: " + xterm.error() + " (apt-get install xterm)");

    // Both windows of the app are made in this process, one after the other: the mode is the
    // process's, the data home is each window's.
    struct AppWindow {
        WebKitWebView* view = nullptr;
        ::Window xid = 0;
        int x = 0, y = 0;
    };
    auto open_window = [&](int panes) {
        const fs::path home = data_home(panes, panes == 1 ? "one" : "many");
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("SHELL", "/bin/sh", 1);
        ::setenv("PS1", "$ ", 1);
        auto* app = started_app();
        app->open_main_window();
        AppWindow window;
        window.view = app->find_view("main");
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(window.view));
        gtk_window_move(GTK_WINDOW(top), 0, 0);
        const bool prompts = pump(
            [&] {
                return evaluate(window.view, std::string(SESSIONS) + "return sessions.length === " + std::to_string(panes)
                                                 + R"( && sessions.every((s) => { const b = s.term.buffer.active;
                    return /[$#] ?$/.test(b.getLine(b.cursorY + b.baseY)?.translateToString(true) ?? ''); }))")
                    == true;
            },
            120s);
        if (!prompts)
            stop("not every pane showed a prompt within 120 s");
        (void)run(window.view, std::string(PAGE_HELPERS) + "return true;", "the page helpers");
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.view));
        gdk_window_get_origin(surface, &window.x, &window.y);
        window.xid = GDK_WINDOW_XID(gtk_widget_get_window(top));
        return window;
    };
    auto focus = [&](::Window xid) {
        XRaiseWindow(x, xid);
        XSetInputFocus(x, xid, RevertToParent, CurrentTime);
        XSync(x, False);
    };
    auto band_of = [&](const AppWindow& window, const std::string& term) {
        const Unordered band = run(window.view, std::string(SESSIONS) + "return window.__benchBand(" + term + ");", "the band");
        return Band { window.x + band.value("x", 0), window.y + band.value("y", 0), band.value("width", 0), band.value("height", 0) };
    };
    auto gui_pump = [&](std::atomic<bool>& done) { (void)run_loop_until([&] { return done.load(); }, 10min); };

    const AppWindow one = open_window(1);
    const AppWindow many = open_window(31);

    // The xterm's window, found by its title once it is mapped.
    ::Window xterm_window = 0;
    const auto xterm_deadline = Clock::now() + 20s;
    while (!xterm_window && Clock::now() < xterm_deadline) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count && !xterm_window; ++i) {
            char* name = nullptr;
            if (XFetchName(x, children[i], &name) && name) {
                if (std::strcmp(name, "key-pixel-bench-xterm") == 0)
                    xterm_window = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        (void)run_loop_until([] { return false; }, 50ms);
    }
    if (!xterm_window)
        stop("the xterm window did not show within 20 s");
    XWindowAttributes attributes;
    XGetWindowAttributes(x, xterm_window, &attributes);
    int xterm_x = 0, xterm_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(x, xterm_window, DefaultRootWindow(x), 0, 0, &xterm_x, &xterm_y, &child);
    const Band xterm_band { xterm_x, xterm_y, attributes.width, attributes.height };

    auto pane_round = [&](const AppWindow& window, const std::string& pane) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(window.view));
        gtk_window_present(GTK_WINDOW(top));
        (void)run_loop_until([] { return false; }, 100ms);
        focus(window.xid);
        gtk_widget_grab_focus(GTK_WIDGET(window.view));
        (void)run(window.view, std::string(SESSIONS) + pane + ".term.focus(); return true;", "focusing the pane");
        const Band band = band_of(window, pane + ".term");
        return type_keys("the pane", x, band, keys, gui_pump);
    };
    auto local_round = [&] {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(one.view));
        gtk_window_present(GTK_WINDOW(top));
        (void)run_loop_until([] { return false; }, 100ms);
        focus(one.xid);
        gtk_widget_grab_focus(GTK_WIDGET(one.view));
        (void)run(one.view, std::string(SESSIONS) + "window.__benchLocal(sessions[0]); window.__benchLocalTerm.focus(); return true;",
            "the local widget");
        const Band band = band_of(one, "window.__benchLocalTerm");
        auto samples = type_keys("the local widget", x, band, keys, gui_pump);
        (void)run(one.view, "window.__benchLocalTerm.dispose(); window.__benchLocalBox.remove(); return true;", "removing it");
        return samples;
    };
    auto xterm_round = [&] {
        focus(xterm_window);
        return type_keys("xterm", x, xterm_band, keys, [&](std::atomic<bool>& done) {
            (void)run_loop_until([&] { return done.load(); }, 10min);
        });
    };

    // One uncounted round of each warms the code paths.
    (void)pane_round(one, "sessions[0]");
    (void)local_round();
    (void)xterm_round();
    std::vector<std::vector<double>> pane, local, term, many_pane;
    std::vector<double> loads;
    for (int round = 0; round < rounds; ++round) {
        loads.push_back(load_average());
        // The side that goes first turns round by round.
        std::vector<std::function<void()>> sides { [&] { pane.push_back(pane_round(one, "sessions[0]")); },
            [&] { local.push_back(local_round()); }, [&] { term.push_back(xterm_round()); },
            [&] { many_pane.push_back(pane_round(many, "sessions[15]")); } };
        std::rotate(sides.begin(), sides.begin() + round % 4, sides.end());
        for (auto& side : sides)
            side();
        std::printf("round %d (load %.1f): pane p50 %.1f, local widget %.1f, xterm %.1f, 31-pane window %.1f ms\n", round, loads.back(),
            quantiles_of(pane.back()).p50, quantiles_of(local.back()).p50, quantiles_of(term.back()).p50,
            quantiles_of(many_pane.back()).p50);
        std::fflush(stdout);
    }
    std::printf("key to first changed pixel (load %.1f-%.1f on %ld cores):\n", *std::min_element(loads.begin(), loads.end()),
        *std::max_element(loads.begin(), loads.end()), ::sysconf(_SC_NPROCESSORS_ONLN));
    print_side("pane (shell echo, one pane)", pane);
    print_side("the widget fed locally", local);
    print_side("xterm", term);
    print_side("a pane of the 31-pane window", many_pane);
    std::printf("  pane / local widget (p50): %.2fx (goal: at most 1.2x, and at most 33 ms)\n", p50_of(pane) / p50_of(local));
    std::printf("  pane / xterm (p50):        %.2fx\n", p50_of(pane) / p50_of(term));
    std::printf("  31 panes / one pane (p50): %.2fx (goal: at most 1.5x)\n", p50_of(many_pane) / p50_of(pane));
    std::fflush(stdout);
    ::kill(*xterm, SIGTERM);
    (void)sys::wait_for(*xterm);

    if (idle != "0")
        idle_rounds(rounds, folder);
    remove_homes();
    std::fflush(stdout);
    std::_Exit(0);
}
