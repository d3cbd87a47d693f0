// Start-up of the real window against the floor (a bare GTK+WebKit program loading a static
// page), alternated round by round: time from exec to the first command the page's message
// handler answered, and the proportional set size (PSS) of all its processes (WebKit's helpers
// included) 10 s after exec, the app with one space open. Every wait has a time limit.
// Run by hand in a test build (the program is driven through the test bridge) under a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/window_bench
// BENCH_ROUNDS changes the rounds (at least 5).
#include "processes.h"
#include "timing.h"
#include "sys/asio.h"
#include "sys/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Proportional set size in kilobytes of `pid` with all its descendants, from smaps_rollup, with
// each process's share (by its name: PSS, of it anonymous / file / shared memory, and RSS) in
// `parts`, so a round shows where the memory is.
long family_pss_kb(pid_t pid, std::string& parts)
{
    struct Rollup {
        long pss = 0, anon = 0, file = 0, shmem = 0, rss = 0;
    };
    auto rollup_of = [](pid_t id) -> std::optional<Rollup> {
        std::ifstream rollup("/proc/" + std::to_string(id) + "/smaps_rollup");
        if (!rollup)
            return std::nullopt; // gone since the listing
        Rollup figures;
        std::string line;
        const std::pair<const char*, long Rollup::*> fields[] = { { "Pss:", &Rollup::pss }, { "Pss_Anon:", &Rollup::anon },
            { "Pss_File:", &Rollup::file }, { "Pss_Shmem:", &Rollup::shmem }, { "Rss:", &Rollup::rss } };
        while (std::getline(rollup, line))
            for (const auto& [name, field] : fields)
                if (line.starts_with(name))
                    figures.*field = std::atol(line.c_str() + std::char_traits<char>::length(name));
        return figures;
    };
    const std::vector<ProcessEntry> table = process_table();
    std::vector<ProcessEntry> family;
    for (const auto& process : table)
        if (process.pid == pid)
            family.push_back(process);
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& process : table)
            if (process.parent == family[i].pid)
                family.push_back(process);
    long total = 0;
    for (const auto& process : family) {
        const auto figures = rollup_of(process.pid);
        if (!figures)
            continue;
        total += figures->pss;
        char part[160];
        std::snprintf(part, sizeof part, "\n    %-22s pss %6.1f (anon %6.1f file %5.1f shmem %5.1f) rss %6.1f", process.name.c_str(),
            figures->pss / 1024.0, figures->anon / 1024.0, figures->file / 1024.0, figures->shmem / 1024.0, figures->rss / 1024.0);
        parts += part;
    }
    return total;
}

constexpr auto ANSWER_LIMIT = std::chrono::seconds(60);
constexpr auto MEASURE_AFTER = std::chrono::seconds(10);

// Stops the run with a message: nothing waits forever.
[[noreturn]] void give_up(pid_t pid, const std::string& why)
{
    std::fprintf(stderr, "window_bench: stopped: %s\n", why.c_str());
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        (void)sys::wait_for(pid);
    }
    std::exit(1);
}

struct Sample {
    double ms = 0;
    long pss_kb = 0;
    std::string pss_parts; // MiB by process name
};

std::vector<std::string> base_environment(const fs::path& home)
{
    std::vector<std::string> environment { "PATH=/usr/bin:/bin", "HOME=" + home.string(),
        "XDG_DATA_HOME=" + home.string(), "DISPLAY=" + std::string(std::getenv("DISPLAY")) };
    if (const char* authority = std::getenv("XAUTHORITY"))
        environment.push_back("XAUTHORITY=" + std::string(authority));
    return environment;
}

std::string read_line(int fd, std::chrono::seconds limit)
{
    std::string text;
    const auto deadline = Clock::now() + limit;
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

Sample finish(pid_t pid, Clock::time_point start, const fs::path& marker, const char* name)
{
    Sample sample;
    while (!fs::exists(marker)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            give_up(-1, std::string(name) + " exited before its page answered");
        if (Clock::now() - start > ANSWER_LIMIT)
            give_up(pid, std::string(name) + "'s page did not answer within 60 s");
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    sample.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_until(start + MEASURE_AFTER);
    sample.pss_kb = family_pss_kb(pid, sample.pss_parts);
    ::kill(pid, SIGTERM);
    (void)sys::wait_for(pid);
    return sample;
}

Sample run_floor(const fs::path& floor)
{
    char pattern[] = "/tmp/bry-bench-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    const fs::path marker = home / "answered";
    sys::SpawnOptions options;
    options.argv = { floor.string(), marker.string() };
    options.environment = base_environment(home);
    const auto start = Clock::now();
    auto pid = sys::spawn(options);
    if (!pid)
        give_up(-1, pid.error());
    const Sample sample = finish(*pid, start, marker, "the floor");
    fs::remove_all(home);
    return sample;
}

Sample run_app(const fs::path& executable)
{
    namespace beast = boost::beast;
    namespace asio = boost::asio;
    char pattern[] = "/tmp/bry-bench-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    const fs::path store = home / "com.tq.brambleyard-desktop" / "store";
    const fs::path marker = store / "bench.json";
    // One space open, as a user starts it.
    fs::create_directories(store);
    std::ofstream(store / "brambleyard-spaces.json")
        << R"([{"id":"s-bench","name":"Bench","hue":140,"pinned":false,"workdir":")" << home.string() << R"("}])";
    std::ofstream(store / "brambleyard-active-space.json") << R"("s-bench")";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        std::exit(1);
    sys::SpawnOptions options;
    options.argv = { executable.string() };
    options.environment = base_environment(home);
    options.environment.push_back("BRAMBLEYARD_TEST_BRIDGE=1");
    options.stdout_fd = out[1];
    const auto start = Clock::now();
    auto pid = sys::spawn(options);
    ::close(out[1]);
    if (!pid)
        give_up(-1, pid.error());
    const std::string line = read_line(out[0], std::chrono::seconds(30));
    if (!line.starts_with("test bridge: http://")) {
        give_up(*pid, "the program printed no bridge line within 30 s (is this a test build?)");
    }
    const std::string url = line.substr(13);
    const auto host_start = url.find("//") + 2;
    const auto path_start = url.find('/', host_start);
    const std::string host = url.substr(host_start, path_start - host_start);
    const std::string token = url.substr(path_start + 1, url.find('/', path_start + 1) - path_start - 1);

    // The page posts the store write as soon as it has rendered; asked again until it has.
    std::thread driver([&] {
        try {
            asio::io_context io;
            asio::ip::tcp::resolver resolver(io);
            beast::websocket::stream<asio::ip::tcp::socket> ws(io);
            asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", host.substr(host.find(':') + 1)));
            ws.set_option(beast::websocket::stream_base::decorator(
                [host](beast::websocket::request_type& request) { request.set(beast::http::field::origin, "http://" + host); }));
            ws.handshake(host, "/" + token + "/ipc");
            const std::string call = R"({"id":1,"command":"eval_webview","args":{"label":"main","script":)"
                                     R"("if (document.getElementById('root')?.textContent && !window.__benched) { window.__benched = 1; )"
                                     R"(window.webkit.messageHandlers.brambleyard.postMessage(JSON.stringify({command:'save_store',args:{key:'bench',value:'1'}})) }"}})";
            beast::flat_buffer buffer;
            while (!fs::exists(marker) && Clock::now() - start < ANSWER_LIMIT) {
                ws.write(asio::buffer(call));
                ws.read(buffer);
                buffer.consume(buffer.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } catch (const std::exception&) {
            // The program went away; finish() says so.
        }
    });
    const Sample sample = finish(*pid, start, marker, "brambleyard");
    driver.join();
    ::close(out[0]);
    fs::remove_all(home);
    return sample;
}

double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// min / median / max of one figure for both sides, and the ratio of the medians.
void report(const char* what, const char* unit, const std::vector<double>& floor, const std::vector<double>& app)
{
    auto line = [&](const char* name, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::printf("  %-28s min %8.1f  median %8.1f  max %8.1f %s\n", name, values.front(), values[values.size() / 2],
            values.back(), unit);
    };
    std::printf("%s\n", what);
    line("floor (GTK+WebKit, static)", floor);
    line("brambleyard, one space", app);
    std::printf("  %-28s %.2fx\n", "ratio of medians", median_of(app) / median_of(floor));
}

} // namespace

int main()
{
    if (!std::getenv("DISPLAY")) {
        std::fputs("window_bench: needs a display; run it under xvfb-run\n", stderr);
        return 1;
    }
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    const int rounds = rounds_from_environment(5);
    std::vector<double> floor_ms, app_ms, floor_pss, app_pss;
    for (int i = 0; i < rounds; ++i) {
        const Sample floor = run_floor(folder / "webview_floor");
        const Sample app = run_app(folder / "brambleyard");
        std::printf("round %d: floor %.1f ms %.1f MiB, brambleyard %.1f ms %.1f MiB\n", i, floor.ms, floor.pss_kb / 1024.0,
            app.ms, app.pss_kb / 1024.0);
        std::printf("  by process, MiB: floor%s\n  brambleyard%s\n", floor.pss_parts.c_str(), app.pss_parts.c_str());
        floor_ms.push_back(floor.ms);
        app_ms.push_back(app.ms);
        floor_pss.push_back(floor.pss_kb / 1024.0);
        app_pss.push_back(app.pss_kb / 1024.0);
    }
    report("exec to the first answered command (goal: at most 1.3x)", "ms", floor_ms, app_ms);
    report("PSS of all processes 10 s after exec (goal: at most 1.2x)", "MiB", floor_pss, app_pss);
}
