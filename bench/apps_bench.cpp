// Launcher log delay: how long a line that a launched app writes takes to reach its "app-log:"
// event, against the same program, in the environment a launch gives it, writing into a pipe that
// this benchmark reads itself. The program writes one line each time this benchmark writes to a
// FIFO it waits on, so every delay is that of one line alone. Last, Python's prints into a plain
// pipe in the environment as inherited: what its own buffering does to them.
// Run by hand: build/apps_bench
#include "apps/apps.h"
#include "sys/process.h"

#include "timing.h"

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int LINES = 20;
// A line later than this is counted as this late and the round goes on.
constexpr auto LINE_LIMIT = 2000ms;

[[noreturn]] void give_up(const std::string& why)
{
    std::fprintf(stderr, "apps_bench: %s\n", why.c_str());
    std::exit(1);
}

// The program's lines seen so far ("tick"), whatever else it or its shell wrote.
struct LineCount {
    std::mutex mutex; // guards text and lines
    std::condition_variable changed;
    std::string text;
    std::size_t lines = 0;

    void add(std::string_view chunk)
    {
        {
            std::lock_guard lock(mutex);
            text.append(chunk);
            lines = 0;
            for (auto at = text.find("tick\n"); at != std::string::npos; at = text.find("tick\n", at + 1))
                ++lines;
        }
        changed.notify_all();
    }
    bool wait_for(std::size_t wanted, Clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [&] { return lines >= wanted; });
    }
};

// Releases the program `LINES` times and times each line's arrival; a line that does not come
// counts as LINE_LIMIT. The median of the round.
double time_lines(int fifo, LineCount& count)
{
    // Releases a program left unread must not reach the next one.
    char stale[256];
    while (::read(fifo, stale, sizeof stale) > 0) {
    }
    std::vector<double> delays;
    for (int line = 1; line <= LINES; ++line) {
        const auto start = Clock::now();
        if (::write(fifo, "\n", 1) != 1)
            give_up("could not write the FIFO");
        const bool came = count.wait_for(static_cast<std::size_t>(line), start + LINE_LIMIT);
        delays.push_back(came ? elapsed_ms(start) : std::chrono::duration<double, std::milli>(LINE_LIMIT).count());
        if (!came)
            break;
    }
    return quantile(delays, 0.5);
}

struct Program {
    const char* name;
    std::string command; // run by the login shell; reads its releases from $FIFO
};

double through_launcher(const Program& program, int fifo)
{
    apps::ProcessManager manager;
    LineCount count;
    const EventSink sink = [&](std::string_view, const Json& payload) {
        if (payload.is_string())
            count.add(payload.get_ref<const std::string&>());
    };
    if (auto launched = apps::launch_app_managed(sink, manager, "bench", program.command, std::nullopt); !launched)
        give_up("launch failed: " + launched.error());
    const double median = time_lines(fifo, count);
    apps::remove_app_managed(manager, "bench");
    return median;
}

// The same program's output read straight from its pipe.
double through_pipe(const Program& program, int fifo, const std::vector<std::pair<std::string, std::string>>& environment)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        give_up("no pipe");
    sys::SpawnOptions options;
    options.argv = { sys::resolve_shell(), "-c", program.command };
    options.environment = sys::environment_with(environment);
    options.stdout_fd = out[1];
    options.session = sys::Session::NewSession;
    auto pid = sys::spawn(options);
    ::close(out[1]);
    if (!pid)
        give_up("spawn failed: " + pid.error());
    LineCount count;
    std::thread reader([&] {
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                count.add(std::string_view(buffer, static_cast<std::size_t>(n)));
    });
    const double median = time_lines(fifo, count);
    (void)sys::signal_group(*pid, SIGKILL);
    (void)sys::wait_for(*pid);
    reader.join();
    ::close(out[0]);
    return median;
}

} // namespace

int main()
{
    start_watchdog("apps_bench", 10);
    const int rounds = rounds_from_environment(5);
    const auto folder = std::filesystem::temp_directory_path() / ("apps-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto fifo_path = folder / "release";
    if (::mkfifo(fifo_path.c_str(), 0600) != 0)
        give_up("no FIFO");
    ::setenv("FIFO", fifo_path.c_str(), 1);
    // As a user's session has it: programs choose their own buffering.
    ::unsetenv("PYTHONUNBUFFERED");
    // Read and write: the open neither waits for a reader nor sees an end when one goes.
    const int fifo = ::open(fifo_path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fifo < 0)
        give_up("could not open the FIFO");

    const Program programs[] = {
        { "shell echo", "exec 3<\"$FIFO\"; while read -r _ <&3; do echo tick; done" },
        { "python print", "exec python3 -c 'import os\nf = open(os.environ[\"FIFO\"])\nwhile f.readline():\n    print(\"tick\")'" },
    };
    print_load_average();
    std::printf("median delay of %d lines per round, %d rounds (a line not there after %lld ms counts as that):\n",
        LINES, rounds, static_cast<long long>(LINE_LIMIT.count()));
    // What a launch adds to the inherited environment.
    const std::vector<std::pair<std::string, std::string>> launched { { "PYTHONUNBUFFERED", "1" } };
    for (const Program& program : programs) {
        Alternated times;
        for (int round = 0; round < rounds; ++round) {
            times.project.push_back(through_launcher(program, fifo));
            times.anchor.push_back(through_pipe(program, fifo, launched));
        }
        std::printf("%s:\n", program.name);
        print_alternated("  launched app, its event", "  plain pipe", times);
    }
    std::vector<double> buffered;
    for (int round = 0; round < rounds; ++round)
        buffered.push_back(through_pipe(programs[1], fifo, {}));
    std::printf("python print, plain pipe, environment as inherited:\n");
    print_rounds("  plain pipe", buffered);
    ::close(fifo);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
