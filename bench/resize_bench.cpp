// A window's resize to the new size of the terminal in it: the real window with one terminal pane
// against xterm, on the same display, alternated round by round. Each resize is `xdotool
// windowsize`; a program in the terminal (this one, with --poll-size) polls TIOCGWINSZ and notes
// each new size with the monotonic clock's time, which both processes share. Every wait has a
// time limit. Run by hand under a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/resize_bench
// BENCH_ROUNDS changes the rounds (at least 5); each round resizes each window 10 times.
#include "app_home.h"
#include "timing.h"
#include "sys/process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int RESIZES_PER_ROUND = 10;
constexpr auto WAIT_LIMIT = std::chrono::seconds(30);
// The window sizes a resize alternates between, in pixels. Both are at least the app window's
// minimum (900x600): without a window manager to hold a smaller request to the size hints, the
// window takes it and then corrects itself, two resizes where xterm has one.
constexpr int SIZES[2][2] = { { 1200, 800 }, { 900, 620 } };

std::vector<pid_t> g_started;

[[noreturn]] void give_up(const std::string& why)
{
    std::fprintf(stderr, "resize_bench: stopped: %s\n", why.c_str());
    for (pid_t pid : g_started) {
        ::kill(pid, SIGKILL);
        (void)sys::wait_for(pid);
    }
    std::exit(1);
}

std::int64_t monotonic_ns()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// In the terminal: appends "rows cols ns" to `file` at each size the terminal takes. Ends when
// its terminal hangs up.
[[noreturn]] void poll_size(const char* file)
{
    winsize last {};
    for (;;) {
        winsize now {};
        if (::ioctl(0, TIOCGWINSZ, &now) != 0)
            std::_Exit(0);
        if (now.ws_row != last.ws_row || now.ws_col != last.ws_col) {
            const std::int64_t at = monotonic_ns();
            if (FILE* out = std::fopen(file, "a")) {
                std::fprintf(out, "%u %u %lld\n", now.ws_row, now.ws_col, static_cast<long long>(at));
                std::fclose(out);
            }
            last = now;
        }
        ::usleep(200);
    }
}

struct SizeNote {
    unsigned rows = 0, cols = 0;
    std::int64_t ns = 0;
};

std::vector<SizeNote> read_notes(const fs::path& file)
{
    std::vector<SizeNote> notes;
    std::ifstream in(file);
    SizeNote note;
    long long ns = 0;
    while (in >> note.rows >> note.cols >> ns) {
        note.ns = ns;
        notes.push_back(note);
    }
    return notes;
}

// The standard output of a command, trimmed.
std::string output_of(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

struct Side {
    const char* name;
    pid_t pid = 0;
    std::string window;
    fs::path notes;
    std::size_t seen = 0;
    int next_size = 0;
};

// Waits until the terminal's size has stayed put for a second (the window's first fits are over).
void settle(Side& side)
{
    const auto start = Clock::now();
    std::size_t count = 0;
    auto changed = Clock::now();
    while (Clock::now() - changed < std::chrono::seconds(1)) {
        const std::size_t now = read_notes(side.notes).size();
        // Nothing noted yet: the program in it has not started.
        if (now != count || now == 0) {
            count = now;
            changed = Clock::now();
        }
        if (Clock::now() - start > WAIT_LIMIT)
            give_up(std::string(side.name) + "'s terminal did not settle on a size within 30 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    side.seen = count;
}

// One resize of the window: the milliseconds from just before it to the last size the terminal
// took (a window that passes through sizes on its way is timed to where it ends).
double resize_once(Side& side)
{
    const int* size = SIZES[side.next_size];
    side.next_size = 1 - side.next_size;
    const std::string command = "xdotool windowsize " + side.window + " " + std::to_string(size[0]) + " " + std::to_string(size[1]);
    const std::size_t seen = side.seen;
    const std::int64_t before = monotonic_ns();
    if (std::system(command.c_str()) != 0)
        give_up("xdotool could not resize " + std::string(side.name) + "'s window");
    const auto start = Clock::now();
    while (read_notes(side.notes).size() <= seen) {
        if (Clock::now() - start > WAIT_LIMIT)
            give_up(std::string(side.name) + "'s terminal took no new size within 30 s of a resize");
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    settle(side);
    return static_cast<double>(read_notes(side.notes).back().ns - before) / 1e6;
}

std::string find_window(const std::string& search, const char* name)
{
    const auto start = Clock::now();
    for (;;) {
        const std::string found = output_of(search);
        if (!found.empty())
            return found.substr(found.rfind('\n') == std::string::npos ? 0 : found.rfind('\n') + 1);
        if (Clock::now() - start > WAIT_LIMIT)
            give_up(std::string("no window of ") + name + " within 30 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

pid_t start(std::vector<std::string> argv, std::vector<std::string> environment)
{
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    sys::SpawnOptions options;
    options.argv = std::move(argv);
    options.environment = std::move(environment);
    options.stdout_fd = quiet;
    options.stderr_fd = quiet;
    auto pid = sys::spawn(options);
    ::close(quiet);
    if (!pid)
        give_up(pid.error());
    g_started.push_back(*pid);
    return *pid;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--poll-size")
        poll_size(argv[2]);
    if (!std::getenv("DISPLAY")) {
        std::fputs("resize_bench: needs a display; run it under xvfb-run\n", stderr);
        return 1;
    }
    if (std::system("command -v xdotool >/dev/null && command -v xterm >/dev/null") != 0) {
        std::fputs("resize_bench: needs xdotool and xterm\n", stderr);
        return 1;
    }
    start_watchdog("resize_bench", 20);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const int rounds = rounds_from_environment(5);
    // The app's one pane runs the poller from its login shell's profile.
    const fs::path home = make_app_home("exec '" + self.string() + "' --poll-size \"$HOME/app-sizes\"\n");
    const std::vector<std::string> environment = app_environment(home);

    Side xterm { "xterm" };
    xterm.notes = home / "xterm-sizes";
    xterm.pid = start({ "xterm", "-title", "bry-resize-bench", "-geometry", "100x30+0+0", "-e", self.string(), "--poll-size",
                          xterm.notes.string() },
        environment);
    xterm.window = find_window("xdotool search --name '^bry-resize-bench$' 2>/dev/null", "xterm");
    Side app { "brambleyard" };
    app.notes = home / "app-sizes";
    app.pid = start({ (self.parent_path() / "brambleyard").string() }, environment);
    app.window = find_window("xdotool search --onlyvisible --pid " + std::to_string(app.pid) + " 2>/dev/null", "brambleyard");
    for (Side* side : { &xterm, &app }) {
        settle(*side);
        (void)resize_once(*side);
    }

    print_rendering();
    print_load_average();
    Alternated times;
    for (int round = 0; round < rounds; ++round) {
        auto run = [&](Side& side) {
            std::vector<double> each;
            for (int i = 0; i < RESIZES_PER_ROUND; ++i)
                each.push_back(resize_once(side));
            return quantile(each, 0.5);
        };
        double app_ms = 0, xterm_ms = 0;
        if (round % 2 == 0) {
            app_ms = run(app);
            xterm_ms = run(xterm);
        } else {
            xterm_ms = run(xterm);
            app_ms = run(app);
        }
        std::printf("round %d: median of %d resizes: brambleyard %.1f ms, xterm %.1f ms\n", round, RESIZES_PER_ROUND, app_ms, xterm_ms);
        std::fflush(stdout);
        times.project.push_back(app_ms);
        times.anchor.push_back(xterm_ms);
    }
    print_load_average();
    std::printf("window resize to the terminal's new size, per-round medians (goal: at most 2x xterm)\n");
    print_alternated("brambleyard, one pane", "xterm", times);
    for (pid_t pid : g_started) {
        ::kill(pid, SIGTERM);
        (void)sys::wait_for(pid);
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
