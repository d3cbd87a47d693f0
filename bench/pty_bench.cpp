// Terminal session speed: output throughput of a shell printing a large file, against a plain
// reader of a pseudo-terminal, and the delay from queueing one byte to its echo on the channel.
#include "mcp/state.h"
#include "sys/process.h"
#include "terminal/terminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t FILE_BYTES = 200u * 1000 * 1000;

class CountingChannel final : public Channel {
public:
    bool send_bytes(std::string_view bytes) override
    {
        if (count_marks) {
            const auto found = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), 'x'));
            if (found) {
                {
                    std::lock_guard lock(marks_mutex);
                    marks += found;
                }
                marks_changed.notify_all();
            }
        }
        total.fetch_add(bytes.size(), std::memory_order_release);
        messages.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    bool send_json(const Json&) override { return true; }

    bool count_marks = false; // set before the session starts
    std::atomic<std::size_t> total = 0;
    std::atomic<std::size_t> messages = 0;

    // The echo waiter sleeps on this instead of spinning: a spinning waiter competes with the
    // reader thread for a core and measured ten times the delay.
    std::mutex marks_mutex; // guards marks
    std::condition_variable marks_changed;
    std::size_t marks = 0;

    std::size_t marks_now()
    {
        std::lock_guard lock(marks_mutex);
        return marks;
    }
    // False when no new mark came by the deadline.
    bool wait_for_marks_past(std::size_t seen, Clock::time_point deadline)
    {
        std::unique_lock lock(marks_mutex);
        return marks_changed.wait_until(lock, deadline, [&] { return marks != seen; });
    }
};

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

std::filesystem::path write_sample(const std::filesystem::path& folder)
{
    const auto path = folder / "sample.txt";
    std::string line;
    for (int i = 0; i < 99; ++i)
        line += static_cast<char>('a' + i % 26);
    line += '\n';
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < FILE_BYTES; written += line.size())
        out.write(line.data(), static_cast<std::streamsize>(std::min(line.size(), FILE_BYTES - written)));
    return path;
}

double megabytes_per_second(std::size_t bytes, Clock::duration elapsed)
{
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// A plain blocking read loop on the controlling end while `cat` prints the file.
double plain_reader(const std::filesystem::path& file)
{
    const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(controller);
    ::unlockpt(controller);
    const std::string terminal = ::ptsname(controller);
    winsize size { 24, 80, 0, 0 };
    ::ioctl(controller, TIOCSWINSZ, &size);
    const int held = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);

    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-c", "stty -opost -echo; exec cat \"$0\"", file.string() };
    options.environment = sys::environment_with({});
    options.terminal = terminal;
    options.session = sys::Session::NewSession;
    const auto start = Clock::now();
    auto pid = sys::spawn(options);
    if (!pid) {
        std::fprintf(stderr, "pty_bench: spawn failed: %s\n", pid.error().c_str());
        std::exit(1);
    }
    std::vector<char> buffer(65536);
    std::size_t total = 0;
    while (total < FILE_BYTES) {
        const ssize_t n = ::read(controller, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    const auto elapsed = Clock::now() - start;
    ::close(held);
    ::close(controller);
    (void)sys::wait_for(*pid);
    return megabytes_per_second(total, elapsed);
}

struct Session {
    terminal::PtyManager manager;
    std::shared_ptr<CountingChannel> channel = std::make_shared<CountingChannel>();
    std::string id = "bench";

    explicit Session(bool count_marks)
    {
        channel->count_marks = count_marks;
        terminal::PtyOptions options;
        options.id = id;
        options.rows = 24;
        options.cols = 80;
        options.shell = "/bin/sh";
        options.on_data = channel;
        (void)terminal::create_pty(manager, std::nullopt, std::move(options));
    }
    ~Session() { terminal::kill_pty_managed(manager, id); }

    void write(const std::string& bytes) { (void)terminal::write_pty_managed(manager, id, bytes); }
    // Waits for output to pause, so what comes next starts from a quiet terminal.
    void settle()
    {
        std::size_t seen = channel->total.load();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::size_t now = channel->total.load();
            if (now == seen)
                return;
            seen = now;
        }
    }
};

double session_reader(const std::filesystem::path& file, std::size_t& messages)
{
    Session session(false);
    session.write("stty -opost -echo\n");
    session.settle();
    const std::size_t before = session.channel->total.load();
    const std::size_t messages_before = session.channel->messages.load();
    const auto start = Clock::now();
    session.write("cat '" + file.string() + "'\n");
    if (!wait_until([&] { return session.channel->total.load(std::memory_order_acquire) - before >= FILE_BYTES; },
            std::chrono::seconds(120)))
        std::fprintf(stderr, "pty_bench: the session did not deliver the whole file\n");
    const auto elapsed = Clock::now() - start;
    messages = session.channel->messages.load() - messages_before;
    return megabytes_per_second(session.channel->total.load() - before, elapsed);
}

void echo_latency()
{
    Session session(true);
    session.settle();
    std::vector<double> micros;
    constexpr int ROUNDS = 2000;
    for (int i = 0; i < ROUNDS; ++i) {
        if (i % 100 == 99) {
            session.write("\x15"); // kill the line so it never fills
            session.settle();
        }
        const std::size_t before = session.channel->marks_now();
        const auto start = Clock::now();
        session.write("x");
        if (!session.channel->wait_for_marks_past(before, start + std::chrono::seconds(10))) {
            std::fprintf(stderr, "pty_bench: no echo of byte %d within 10 s; stopping\n", i + 1);
            std::exit(1);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("echo latency over %d single bytes: median %.1f us, p99 %.1f us, max %.1f us (aim under 1000 us)\n", ROUNDS,
        micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
}

} // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("pty-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = write_sample(folder);

    // Rounds alternate between the two readers so that load from elsewhere hits both alike.
    constexpr int ROUNDS = 5;
    std::vector<double> plain_rates, session_rates;
    for (int round = 1; round <= ROUNDS; ++round) {
        plain_rates.push_back(plain_reader(file));
        std::size_t messages = 0;
        session_rates.push_back(session_reader(file, messages));
        std::printf("round %d: plain reader %.0f MB/s, session to channel %.0f MB/s, %zu messages of %.0f bytes on average\n",
            round, plain_rates.back(), session_rates.back(), messages,
            static_cast<double>(FILE_BYTES) / static_cast<double>(std::max<std::size_t>(messages, 1)));
    }
    std::sort(plain_rates.begin(), plain_rates.end());
    std::sort(session_rates.begin(), session_rates.end());
    const double plain = plain_rates[ROUNDS / 2], session = session_rates[ROUNDS / 2];
    std::printf("median of %d rounds of %zu bytes: plain reader %.0f MB/s, session %.0f MB/s (%.1f%% of plain; aim 90%%)\n",
        ROUNDS, FILE_BYTES, plain, session, 100.0 * session / plain);
    echo_latency();

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
