// Resident memory of the back end's memory engine after ten spaces were indexed once, against
// after one: each round runs a child process for each side (the side that goes first
// alternates), which opens every space's manager and runs the first passes of all of them at
// once, each on a thread of its own, as the background refresh does when a user opens space
// after space while the first passes still run, then reports its resident and anonymous memory. Run by hand from the repository folder:
//   build/spaces_memory_bench            # BENCH_TREE: the folder each space indexes
// BENCH_ROUNDS changes the rounds (at least 5).
#include "memory/manager.h"

#include "timing.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int MANY_SPACES = 10;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "spaces_memory_bench: stopped: %s\n", what.c_str());
    std::exit(1);
}

// A field of /proc/self/status in kilobytes ("VmRSS:", "RssAnon:").
long status_kb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::atol(line.c_str() + field.size());
    return -1;
}

// The child: indexes `spaces` spaces of `tree`, each once and all at once, and prints "<rss kB> <anon kB>".
int run_child(int spaces, const fs::path& tree)
{
    // As the program's start-up sets it.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    char pattern[] = "/tmp/bry-spaces-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made)
        die("no temporary folder");
    const fs::path folder = made;
    std::vector<memory::MemoryManager> managers;
    for (int i = 0; i < spaces; ++i) {
        const std::string id = "space-" + std::to_string(i);
        auto manager = memory::MemoryManager::open(memory::MemoryConfig(id, tree, folder / (id + ".db")));
        if (!manager)
            die("could not open " + id + ": " + manager.error());
        managers.push_back(std::move(*manager));
    }
    std::vector<std::string> errors(managers.size());
    std::vector<std::thread> passes;
    for (std::size_t i = 0; i < managers.size(); ++i)
        passes.emplace_back([&, i] {
            if (auto report = managers[i].refresh(); !report)
                errors[i] = report.error();
        });
    for (auto& pass : passes)
        pass.join();
    for (const auto& error : errors)
        if (!error.empty())
            die("a pass failed: " + error);
    std::printf("%ld %ld\n", status_kb("VmRSS:"), status_kb("RssAnon:"));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}

struct Sample {
    double rss_mib = 0;
    double anon_mib = 0;
};

Sample measure(const fs::path& self, int spaces, const fs::path& tree)
{
    const std::string command = "'" + self.string() + "' --child " + std::to_string(spaces) + " '" + tree.string() + "'";
    FILE* child = ::popen(command.c_str(), "r");
    if (!child)
        die("could not start the child");
    long rss = -1, anon = -1;
    const int read = std::fscanf(child, "%ld %ld", &rss, &anon);
    if (::pclose(child) != 0 || read != 2 || rss < 0)
        die("the child with " + std::to_string(spaces) + " spaces reported nothing");
    return { rss / 1024.0, anon / 1024.0 };
}

void print_side(const char* label, std::vector<double> values)
{
    const double median = quantile(values, 0.5);
    std::printf("  %-26s min %8.1f  median %8.1f  max %8.1f MiB\n", label, values.front(), median, values.back());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--child")
        return run_child(std::atoi(argv[2]), argv[3]);
    const char* given = std::getenv("BENCH_TREE");
    const fs::path tree = given ? given : "/usr/include/c++";
    if (!fs::is_directory(tree))
        die(tree.string() + " is not a folder (set BENCH_TREE)");
    start_watchdog("spaces_memory_bench", 60);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const int rounds = rounds_from_environment(5);
    std::vector<double> one_rss, many_rss, one_anon, many_anon;
    std::printf("each space indexes %s\n", tree.c_str());
    print_load_average();
    for (int round = 0; round < rounds; ++round) {
        Sample one, many;
        if (round % 2 == 0) {
            many = measure(self, MANY_SPACES, tree);
            one = measure(self, 1, tree);
        } else {
            one = measure(self, 1, tree);
            many = measure(self, MANY_SPACES, tree);
        }
        std::printf("round %d: one space %.1f MiB (anon %.1f), %d spaces %.1f MiB (anon %.1f)\n", round, one.rss_mib,
            one.anon_mib, MANY_SPACES, many.rss_mib, many.anon_mib);
        std::fflush(stdout);
        one_rss.push_back(one.rss_mib);
        many_rss.push_back(many.rss_mib);
        one_anon.push_back(one.anon_mib);
        many_anon.push_back(many.anon_mib);
    }
    print_load_average();
    std::printf("resident memory after the passes (goal: %d spaces at most 1.5x one)\n", MANY_SPACES);
    print_side("one space", one_rss);
    print_side("ten spaces", many_rss);
    std::printf("  %-26s %.2fx\n", "ratio of medians", quantile(many_rss, 0.5) / quantile(one_rss, 0.5));
    std::printf("anonymous memory among it\n");
    print_side("one space", one_anon);
    print_side("ten spaces", many_anon);
    std::printf("  %-26s %.2fx\n", "ratio of medians", quantile(many_anon, 0.5) / quantile(one_anon, 0.5));
}
