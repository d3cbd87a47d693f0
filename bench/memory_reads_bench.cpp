// Reading the memory while a first index runs: status, a search, the graph and the decisions of a
// space whose first pass over the header tree holds the write lock (the project), against the
// same reads of a space in the same state with no pass running (the anchor). Both spaces hold a
// few notes and nothing else yet, since a first pass commits only at its end. Each round indexes
// /usr/include afresh (half a minute to a minute here) and the side that goes first alternates.
// Prints min/median/max over the rounds of each read's median and the ratio of medians. Run by
// hand: build/memory_reads_bench (BENCH_ROUNDS, at least 5; BENCH_TREE for another folder).
#include "memory/manager.h"
#include "memory/retrieval.h"

#include "timing.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int READS = 20; // of each kind, per side and round

void die(const std::string& what)
{
    std::fprintf(stderr, "memory_reads_bench: %s\n", what.c_str());
    std::exit(1);
}

memory::MemoryManager space(const fs::path& tree, const fs::path& db_path)
{
    auto manager = memory::MemoryManager::open(memory::MemoryConfig("bench", tree, db_path));
    if (!manager)
        die("open: " + manager.error());
    for (int i = 0; i < 5; ++i)
        if (auto note = manager->record_note("decision", "Decision " + std::to_string(i), "Keep vectors small.", std::nullopt); !note)
            die("note: " + note.error());
    return *manager;
}

struct Read {
    const char* name;
    std::function<std::string(const memory::MemoryManager&)> run; // empty, or the error
};

template <class T>
std::string error_of(const Result<T>& result)
{
    return result ? std::string() : result.error();
}

const std::vector<Read> READ_KINDS = {
    { "status", [](const memory::MemoryManager& m) { return error_of(m.status()); } },
    { "search", [](const memory::MemoryManager& m) { return error_of(memory::retrieval::search(m.config.db_path, "small vectors", 30)); } },
    { "graph", [](const memory::MemoryManager& m) { return error_of(m.graph(std::nullopt, 50)); } },
    { "decisions", [](const memory::MemoryManager& m) { return error_of(m.list_notes(std::string("decision"), 50)); } },
};

// The median milliseconds of each kind of read, READS of each in turn.
std::vector<double> time_reads(const memory::MemoryManager& manager, int& failures)
{
    std::vector<std::vector<double>> times(READ_KINDS.size());
    for (int i = 0; i < READS; ++i) {
        for (std::size_t kind = 0; kind < READ_KINDS.size(); ++kind) {
            const auto start = std::chrono::steady_clock::now();
            const std::string error = READ_KINDS[kind].run(manager);
            times[kind].push_back(elapsed_ms(start));
            if (!error.empty()) {
                if (failures++ == 0)
                    std::fprintf(stderr, "memory_reads_bench: %s failed: %s\n", READ_KINDS[kind].name, error.c_str());
            }
        }
    }
    std::vector<double> medians;
    for (auto& series : times)
        medians.push_back(quantile(series, 0.5));
    return medians;
}

// Whether another connection is kept from writing: the pass holds the write lock.
bool write_locked(const fs::path& db_path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool locked = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK;
    if (!locked)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return locked;
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    start_watchdog("memory_reads_bench", 60);
    const int rounds = rounds_from_environment(5);
    const char* given_tree = std::getenv("BENCH_TREE");
    const fs::path tree = given_tree ? given_tree : "/usr/include";
    const fs::path scratch = fs::temp_directory_path() / ("memory-reads-bench-" + std::to_string(::getpid()));

    std::vector<std::vector<double>> during(READ_KINDS.size()), quiet(READ_KINDS.size());
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        const auto busy = space(tree, scratch / "busy.sqlite3");
        const auto calm = space(tree, scratch / "calm.sqlite3");
        const auto anchor = [&] {
            const auto medians = time_reads(calm, failures);
            for (std::size_t kind = 0; kind < medians.size(); ++kind)
                quiet[kind].push_back(medians[kind]);
        };
        if (round % 2 == 0)
            anchor();

        std::atomic<bool> done = false;
        Result<memory::RefreshReport> report = fail("not run");
        std::thread pass([&] {
            report = busy.refresh();
            done = true;
        });
        // The pass writes its first files within a second of its start and keeps the write lock
        // from then to its end; a probe before that could make its first write fail busy.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto medians = time_reads(busy, failures);
        if (done)
            die("the pass ended before the reads did: use a larger tree");
        if (!write_locked(busy.config.db_path))
            die("the pass did not hold the write lock during the reads");
        for (std::size_t kind = 0; kind < medians.size(); ++kind)
            during[kind].push_back(medians[kind]);
        pass.join();
        if (!report)
            die("the pass failed: " + report.error());

        if (round % 2 == 1)
            anchor();
        std::printf("round %d: pass of %zu files done\n", round + 1, static_cast<std::size_t>(report->indexed));
    }
    fs::remove_all(scratch);

    std::printf("reads of a space during its first index of %s against a space with no pass, %d of each read per side and round\n",
        tree.c_str(), READS);
    for (std::size_t kind = 0; kind < READ_KINDS.size(); ++kind) {
        std::printf("%s\n", READ_KINDS[kind].name);
        print_alternated("  during the first index", "  no pass running", { during[kind], quiet[kind] });
    }
    std::printf("failed reads: %d (before reads stopped waiting, each waited 5 s for the pass and failed busy)\n", failures);
    return failures == 0 ? 0 : 1;
}
