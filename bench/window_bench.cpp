// Start-up of the real window against the floor (a bare GTK+WebKit program loading a static
// page): time from exec to the first command the page's message handler answered, and the
// resident memory once idle, of the main process and with WebKit's helper processes.
// Run by hand in a test build (the program is driven through the test bridge) under a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/window_bench
#include "sys/asio.h"
#include "sys/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Resident kilobytes of `pid`, and of it with all its descendants.
std::pair<long, long> resident_kb(pid_t pid)
{
    auto rss = [](const std::string& id) {
        std::ifstream status("/proc/" + id + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmRSS:"))
                return std::atol(line.c_str() + 6);
        return 0L;
    };
    std::vector<std::pair<std::string, std::string>> parents; // pid, ppid
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state, ppid;
        fields >> state >> ppid;
        parents.emplace_back(id, ppid);
    }
    std::vector<std::string> family { std::to_string(pid) };
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& [id, ppid] : parents)
            if (ppid == family[i])
                family.push_back(id);
    long total = 0;
    for (const auto& id : family)
        total += rss(id);
    return { rss(std::to_string(pid)), total };
}

struct Sample {
    double ms = 0;
    long rss_kb = 0, family_kb = 0;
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

Sample finish(pid_t pid, Clock::time_point start, const fs::path& marker)
{
    Sample sample;
    while (!fs::exists(marker))
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    sample.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::tie(sample.rss_kb, sample.family_kb) = resident_kb(pid);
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
    if (!pid) {
        std::fprintf(stderr, "window_bench: %s\n", pid.error().c_str());
        std::exit(1);
    }
    const Sample sample = finish(*pid, start, marker);
    fs::remove_all(home);
    return sample;
}

Sample run_app(const fs::path& executable)
{
    namespace beast = boost::beast;
    namespace asio = boost::asio;
    char pattern[] = "/tmp/bry-bench-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    const fs::path marker = home / "com.tq.brambleyard-desktop" / "store" / "bench.json";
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
        std::exit(1);
    const std::string line = read_line(out[0], std::chrono::seconds(30));
    if (!line.starts_with("test bridge: http://")) {
        std::fputs("window_bench: the program printed no bridge line (is this a test build?)\n", stderr);
        ::kill(*pid, SIGKILL);
        (void)sys::wait_for(*pid);
        std::exit(1);
    }
    const std::string url = line.substr(13);
    const auto host_start = url.find("//") + 2;
    const auto path_start = url.find('/', host_start);
    const std::string host = url.substr(host_start, path_start - host_start);
    const std::string token = url.substr(path_start + 1, url.find('/', path_start + 1) - path_start - 1);

    // The page posts the store write as soon as it has rendered; asked again until it has.
    std::thread driver([&] {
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
        while (!fs::exists(marker)) {
            ws.write(asio::buffer(call));
            ws.read(buffer);
            buffer.consume(buffer.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const Sample sample = finish(*pid, start, marker);
    driver.join();
    ::close(out[0]);
    fs::remove_all(home);
    return sample;
}

void report(const char* name, std::vector<Sample> samples)
{
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
    const Sample& median = samples[samples.size() / 2];
    std::printf("%-28s first answer: median %7.1f ms (best %7.1f)   idle RSS: %6.1f MiB, with WebKit processes %6.1f MiB\n",
        name, median.ms, samples.front().ms, median.rss_kb / 1024.0, median.family_kb / 1024.0);
}

} // namespace

int main()
{
    if (!std::getenv("DISPLAY")) {
        std::fputs("window_bench: needs a display; run it under xvfb-run\n", stderr);
        return 1;
    }
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    constexpr int ROUNDS = 5;
    std::vector<Sample> floor, app;
    for (int i = 0; i < ROUNDS; ++i) {
        floor.push_back(run_floor(folder / "webview_floor"));
        app.push_back(run_app(folder / "brambleyard"));
    }
    report("floor (GTK+WebKit, static)", floor);
    report("brambleyard window", app);
}
