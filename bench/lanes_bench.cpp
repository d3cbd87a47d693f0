// Command lanes: the round trip of write_pty through the dispatcher alone and while a pull waits
// 5 s on a slow remote and searches over 100,000 files run, alternating round by round; then
// the dispatcher's cost for that command against calling the terminal directly.
// Run by hand: build/lanes_bench [files]
#include "dispatch/dispatch.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "terminal/terminal.h"
#include "workbench/workbench.h"

#include "timing.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ROUNDS = 5;
constexpr int TRIPS = 400;

[[noreturn]] void give_up(const std::string& why)
{
    std::fprintf(stderr, "lanes_bench: %s\n", why.c_str());
    std::exit(1);
}

class NullChannel final : public Channel {
public:
    bool send_bytes(std::string_view) override { return true; }
    bool send_json(const Json&) override { return true; }
};

// Calls a command and waits for its answer, at most a minute.
Result<Json> call(shell::App& app, const std::string& command, Json arguments, ChannelPtr channel = nullptr)
{
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    dispatch::Invoke invoke;
    invoke.command = command;
    invoke.arguments = std::move(arguments);
    invoke.open_channel = [channel](const Json&) { return channel; };
    invoke.respond = [answer](Result<Json> result) { answer->set_value(std::move(result)); };
    if (!dispatch::dispatch(app, std::move(invoke)))
        give_up("no command " + command);
    if (future.wait_for(60s) != std::future_status::ready)
        give_up(command + " gave no answer within a minute");
    return future.get();
}

// The same shape of tree as the search benchmark: 100 x 10 folders of `files / 1000` files.
void build_tree(const std::filesystem::path& root, int files)
{
    const int per_folder = std::max(1, files / 1000);
    for (int a = 0; a < 100; ++a)
        for (int b = 0; b < 10; ++b) {
            const auto folder = root / ("src-" + std::to_string(a)) / ("mod-" + std::to_string(b));
            std::filesystem::create_directories(folder);
            for (int c = 0; c < per_folder; ++c) {
                const auto name = folder / ("file_" + std::to_string(c) + ".ts");
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
}

void shell_or_give_up(const std::string& script)
{
    if (std::system(script.c_str()) != 0)
        give_up("setup failed: " + script);
}

double print_microseconds(const char* label, std::vector<double> rounds)
{
    const double median = quantile(rounds, 0.5);
    std::printf("%-34s min %9.2f  median %9.2f  max %9.2f us\n", label, rounds.front(), median, rounds.back());
    return median;
}

struct Latency {
    double p50 = 0, p99 = 0;
};

Latency write_round_trips(shell::App& app)
{
    std::vector<double> trips;
    for (int i = 0; i < TRIPS; ++i) {
        const auto start = Clock::now();
        auto written = call(app, "write_pty", { { "id", "bench" }, { "data", "k\n" } });
        trips.push_back(elapsed_ms(start));
        if (!written)
            give_up("write_pty failed: " + written.error());
        // Spread over about a second, so the trips meet every phase of the load.
        std::this_thread::sleep_for(2ms);
    }
    return { quantile(trips, 0.5), quantile(trips, 0.99) };
}

Latency loaded_round_trips(shell::App& app, const std::string& repo, const std::string& tree)
{
    auto pull = std::async(std::launch::async, [&] { return call(app, "git_pull", { { "workdir", repo } }); });
    std::atomic<bool> measuring = true;
    auto searches = std::async(std::launch::async, [&] {
        int count = 0;
        while (measuring) {
            auto found = call(app, "search_files", { { "root", tree }, { "query", "file_7" }, { "limit", 100 } });
            if (!found)
                give_up("search_files failed: " + found.error());
            ++count;
        }
        return count;
    });
    const auto latency = write_round_trips(app);
    measuring = false;
    if (searches.get() == 0)
        give_up("no search ran while measuring");
    if (pull.wait_for(0s) == std::future_status::ready)
        give_up("the pull ended before the measurement did; the remote is not slow");
    auto pulled = pull.get();
    if (!pulled)
        give_up("git_pull failed: " + pulled.error());
    return latency;
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    char pattern[] = "/tmp/bry-lanes-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        give_up("mkdtemp failed");
    const std::filesystem::path root = pattern;
    const std::string repo = (root / "repo").string();
    const std::string tree = (root / "tree").string();
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
    std::filesystem::create_directories(root / "home");
    shell_or_give_up("cd '" + root.string() + "' && git init -q --bare -b main remote.git"
        " && git clone -q remote.git repo 2>/dev/null && cd repo && echo x > f && git add f"
        " && git -c user.name=b -c user.email=b@b commit -q -m one && git push -q origin main 2>/dev/null"
        " && git config remote.origin.uploadpack 'sleep 5; git-upload-pack'");
    std::printf("building %d files...\n", files);
    build_tree(tree, files);
    {
        const std::string quiet = (root / "quiet-cat").string();
        shell_or_give_up("printf '#!/bin/sh\\nstty -echo\\nexec cat >/dev/null\\n' > '" + quiet + "' && chmod +x '" + quiet + "'");

        shell::HeadlessApp app { root / "data" };
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
        auto created = call(app, "create_pty",
            { { "id", "bench" }, { "rows", 24 }, { "cols", 80 }, { "onData", { { "channel", 1 } } }, { "shell", quiet } },
            std::make_shared<NullChannel>());
        if (!created)
            give_up("create_pty failed: " + created.error());

        std::vector<double> alone50, alone99, loaded50, loaded99;
        for (int round = 0; round < ROUNDS; ++round) {
            const auto alone = write_round_trips(app);
            alone50.push_back(alone.p50);
            alone99.push_back(alone.p99);
            const auto loaded = loaded_round_trips(app, repo, tree);
            loaded50.push_back(loaded.p50);
            loaded99.push_back(loaded.p99);
            std::printf("round %d: alone p50 %.3f p99 %.3f ms, loaded p50 %.3f p99 %.3f ms\n", round + 1, alone.p50,
                alone.p99, loaded.p50, loaded.p99);
        }
        std::printf("write_pty round trip, %d per round, %d rounds:\n", TRIPS, ROUNDS);
        print_rounds("alone p50", alone50);
        const double alone = print_rounds("alone p99", alone99);
        print_rounds("pull + search p50", loaded50);
        const double loaded = print_rounds("pull + search p99", loaded99);
        std::printf("p99 under load / p99 alone (medians): %.2fx (goal: at most 2x)\n", loaded / alone);

        // The dispatcher's cost: the same write through the table and called directly.
        auto& terminals = app.workbench().terminals;
        std::vector<double> dispatched, direct;
        constexpr int CALLS = 2000;
        for (int round = 0; round < ROUNDS; ++round) {
            auto start = Clock::now();
            for (int i = 0; i < CALLS; ++i)
                if (!call(app, "write_pty", { { "id", "bench" }, { "data", "k" } }))
                    give_up("write_pty failed");
            dispatched.push_back(elapsed_ms(start) * 1000 / CALLS);
            start = Clock::now();
            for (int i = 0; i < CALLS; ++i)
                if (!terminal::write_pty_managed(terminals, "bench", "k"))
                    give_up("write_pty_managed failed");
            direct.push_back(elapsed_ms(start) * 1000 / CALLS);
        }
        std::printf("one write, microseconds per call (%d calls a round):\n", CALLS);
        const double through = print_microseconds("through the dispatcher", dispatched);
        const double plain = print_microseconds("called directly", direct);
        std::printf("dispatcher / direct (medians): %.2fx, %.2f us more per call\n", through / plain, through - plain);
        terminal::kill_pty_managed(terminals, "bench");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
