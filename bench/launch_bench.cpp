// Launch of the real window to its first shell prompt on the screen, against the first paint of
// a bare GTK+WebKit window (`webview_floor`), alternated round by round. The app starts on a
// stored space with one terminal pane whose login shell's prompt is a block of the marker colour;
// the floor's static page shows a block of the same colour; both are timed from exec to the first
// screen read (MIT-SHM, polled) that shows the colour. Every wait has a time limit.
// Run by hand under a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/launch_bench
// BENCH_ROUNDS changes the rounds (at least 5).
#include "app_home.h"
#include "screen_marker.h"
#include "timing.h"
#include "sys/process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto PAINT_LIMIT = std::chrono::seconds(60);
// The prompt: a block of the marker colour.
constexpr const char* PROMPT_PROFILE = "PS1=\"$(printf '\\033[48;2;255;0;255m')                    $(printf '\\033[0m') \"\n";

[[noreturn]] void give_up(pid_t pid, const std::string& why)
{
    std::fprintf(stderr, "launch_bench: stopped: %s\n", why.c_str());
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        (void)sys::wait_for(pid);
    }
    std::exit(1);
}

// Milliseconds from exec to the marker on the screen; the program is ended afterwards and its
// window gone before this returns, so the next run starts on a screen without the marker.
double time_to_marker(ScreenMarker& screen, std::vector<std::string> argv, const fs::path& home, const char* name)
{
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    sys::SpawnOptions options;
    options.argv = std::move(argv);
    options.environment = app_environment(home);
    options.stdout_fd = quiet;
    options.stderr_fd = quiet;
    const auto start = Clock::now();
    auto pid = sys::spawn(options);
    ::close(quiet);
    if (!pid)
        give_up(-1, pid.error());
    while (!screen.shown()) {
        int status = 0;
        if (::waitpid(*pid, &status, WNOHANG) == *pid)
            give_up(-1, std::string(name) + " exited before it showed the marker");
        if (Clock::now() - start > PAINT_LIMIT)
            give_up(*pid, std::string(name) + " showed no marker within 60 s");
    }
    const double ms = elapsed_ms(start);
    ::kill(*pid, SIGTERM);
    (void)sys::wait_for(*pid);
    const auto ended = Clock::now();
    while (screen.shown())
        if (Clock::now() - ended > PAINT_LIMIT)
            give_up(-1, std::string(name) + "'s window stayed on the screen after it ended");
    return ms;
}

} // namespace

int main()
{
    if (!std::getenv("DISPLAY")) {
        std::fputs("launch_bench: needs a display; run it under xvfb-run\n", stderr);
        return 1;
    }
    start_watchdog("launch_bench", 30);
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    const int rounds = rounds_from_environment(5);
    ScreenMarker screen;
    if (screen.shown())
        give_up(-1, "the screen shows the marker colour before anything started");
    print_rendering();
    print_load_average();
    Alternated times;
    for (int round = 0; round < rounds; ++round) {
        const fs::path floor_home = make_app_home("");
        const fs::path app_home = make_app_home(PROMPT_PROFILE);
        auto floor = [&] {
            return time_to_marker(screen, { (folder / "webview_floor").string(), "/dev/null" }, floor_home, "the floor");
        };
        auto app = [&] { return time_to_marker(screen, { (folder / "brambleyard").string() }, app_home, "brambleyard"); };
        double floor_ms = 0, app_ms = 0;
        if (round % 2 == 0) {
            app_ms = app();
            floor_ms = floor();
        } else {
            floor_ms = floor();
            app_ms = app();
        }
        std::printf("round %d: floor first paint %.1f ms, brambleyard first prompt %.1f ms\n", round, floor_ms, app_ms);
        std::fflush(stdout);
        times.project.push_back(app_ms);
        times.anchor.push_back(floor_ms);
        std::error_code ignored;
        fs::remove_all(floor_home, ignored);
        fs::remove_all(app_home, ignored);
    }
    print_load_average();
    std::printf("exec to the marker on the screen (goal: the first prompt at most 1.5x the bare window's first paint)\n");
    print_alternated("brambleyard, first prompt", "bare GTK+WebKit, first paint", times);
}
