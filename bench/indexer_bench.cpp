// The indexing pass over the system header tree: a first index beside a plain loop that reads the
// same files into a bare FTS5 table in one transaction (at two sizes, for linearity), an
// unchanged pass beside a plain read-and-SHA-256 loop (with the longest hold of the write lock),
// the walk alone beside git's own listing, and an unchanged pass over the whole tree in a git
// repository beside `git status` there, and the filter's content rules beside SHA-256 of the same
// bytes. Run by hand: build/indexer_bench [files] [rounds], or build/indexer_bench --git-status
// [rounds] or --filter [rounds] for one of the last two alone.
#include "memory/database.h"
#include "memory/filter.h"
#include "memory/manager.h"
#include "memory/walker.h"
#include "sys/file.h"
#include "sys/process.h"

#include "timing.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <openssl/sha.h>
#include <optional>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void die(const std::string& what)
{
    std::fprintf(stderr, "indexer_bench: %s\n", what.c_str());
    std::exit(1);
}

// The first `count` regular files of the header tree, as paths below it.
std::vector<std::string> header_files(std::size_t count)
{
    std::vector<std::string> files;
    (void)memory::walker::walk("/usr/include", [&](const memory::walker::WalkedFile& file) {
        files.push_back(file.relative);
        return files.size() < count;
    });
    std::sort(files.begin(), files.end());
    return files;
}

// A folder holding those files (hard links where the file system allows, copies otherwise), in
// a git repository of its own so git's listing has something to list.
fs::path make_tree(const fs::path& parent, const std::string& name, const std::vector<std::string>& files)
{
    const fs::path root = parent / name;
    for (const auto& file : files) {
        const fs::path target = root / file;
        fs::create_directories(target.parent_path());
        std::error_code error;
        fs::create_hard_link(fs::path("/usr/include") / file, target, error);
        if (error)
            fs::copy_file(fs::path("/usr/include") / file, target, error);
    }
    sys::SpawnOptions options;
    options.argv = { "git", "init", "-q" };
    options.environment = sys::environment_with({});
    options.cwd = root;
    (void)sys::run_captured(std::move(options));
    return root;
}

std::string read_whole(const fs::path& path)
{
    auto bytes = sys::read_file(path);
    return bytes ? std::move(*bytes) : std::string();
}

// The anchor of a first index: every file read and inserted into a bare FTS5 table at once.
void plain_fts_load(const fs::path& root, const std::vector<std::string>& files, const fs::path& db_path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK)
        die("open anchor database");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE VIRTUAL TABLE t USING fts5(path, body); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(path, body) VALUES(?1, ?2)", -1, &insert, nullptr);
    for (const auto& file : files) {
        const std::string body = read_whole(root / file);
        sqlite3_bind_text(insert, 1, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void plain_hash_loop(const fs::path& root, const std::vector<std::string>& files)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    for (const auto& file : files) {
        const std::string body = read_whole(root / file);
        SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
    }
}

memory::MemoryManager open_manager(const fs::path& root, const fs::path& db_path)
{
    memory::MemoryConfig config("bench", root, db_path);
    config.max_file_bytes = 10 * 1024 * 1024;
    auto manager = memory::MemoryManager::open(std::move(config));
    if (!manager)
        die("open manager: " + manager.error());
    return *manager;
}

void remove_database(const fs::path& db_path)
{
    for (const char* suffix : { "", "-wal", "-shm" })
        fs::remove(db_path.string() + suffix);
}

// Median milliseconds of a first index and of the anchor, alternating, over `files`.
std::pair<double, double> first_index(const fs::path& scratch, const fs::path& root, const std::vector<std::string>& files,
    int rounds, const char* label)
{
    std::vector<double> ours, anchor;
    const fs::path db_path = scratch / "first.sqlite3";
    for (int round = 0; round < rounds; ++round) {
        remove_database(db_path);
        auto manager = open_manager(root, db_path);
        auto start = std::chrono::steady_clock::now();
        auto report = manager.refresh();
        ours.push_back(elapsed_ms(start));
        if (!report)
            die("first pass: " + report.error());
        remove_database(scratch / "anchor.sqlite3");
        start = std::chrono::steady_clock::now();
        plain_fts_load(root, files, scratch / "anchor.sqlite3");
        anchor.push_back(elapsed_ms(start));
    }
    std::printf("%s (%zu files)\n", label, files.size());
    const double a = print_rounds("  first index", ours);
    const double b = print_rounds("  plain FTS5 load", anchor);
    std::printf("  ratio of medians %.2fx, %.0f files/s\n", a / b, static_cast<double>(files.size()) / (a / 1000));
    return { a, b };
}

// Longest stretch during which another connection could not take the write lock.
class LockProbe {
public:
    explicit LockProbe(const fs::path& db_path)
        : m_thread([this, db_path] { run(db_path); })
    {
    }
    double stop()
    {
        m_stop = true;
        m_thread.join();
        return m_longest_ms;
    }

private:
    void run(const fs::path& db_path)
    {
        sqlite3* db = nullptr;
        sqlite3_open(db_path.c_str(), &db);
        std::optional<std::chrono::steady_clock::time_point> busy_since;
        while (!m_stop) {
            const bool locked = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK;
            if (!locked)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            const auto now = std::chrono::steady_clock::now();
            if (locked && !busy_since)
                busy_since = now;
            if (!locked && busy_since) {
                m_longest_ms = std::max(m_longest_ms, std::chrono::duration<double, std::milli>(now - *busy_since).count());
                busy_since.reset();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sqlite3_close(db);
    }

    std::atomic<bool> m_stop { false };
    double m_longest_ms = 0;
    std::thread m_thread;
};

// The manager with a change watch of its own, so that its pass walks (and watches) the tree
// instead of answering from the last pass.
memory::MemoryManager walking_copy(const memory::MemoryManager& manager)
{
    memory::MemoryManager walking = manager;
    walking.change_watch = memory::new_change_watch();
    return walking;
}

double cpu_ms(int who)
{
    struct rusage usage {};
    ::getrusage(who, &usage);
    const auto ms = [](const struct timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// An unchanged pass over every header in a repository where they are all added, beside `git
// status` there: both answer whether anything changed from the files' status (goal: at most 2x).
void unchanged_beside_git_status(const fs::path& scratch, int rounds)
{
    const auto files = header_files(SIZE_MAX);
    const fs::path tree = make_tree(scratch, "repository", files);
    sys::SpawnOptions add;
    add.argv = { "git", "add", "-A" };
    add.environment = sys::environment_with({});
    add.cwd = tree;
    if (auto added = sys::run_captured(std::move(add)); !added || !added->status.success())
        die("git add -A failed");
    const auto git_status = [&] {
        sys::SpawnOptions options;
        options.argv = { "git", "-C", tree.string(), "status" };
        options.environment = sys::environment_with({});
        auto status = sys::run_captured(std::move(options));
        if (!status || !status->status.success())
            die("git status failed");
    };
    auto manager = open_manager(tree, scratch / "repository.sqlite3");
    // The first pass indexes; the second reads again what changed in the tick of the first.
    for (int i = 0; i < 2; ++i)
        if (!manager.refresh())
            die("the passes before the unchanged ones");
    git_status();
    std::vector<double> own_cpu, children_cpu;
    const auto times = alternate_ms(
        rounds,
        [&] {
            const memory::MemoryManager walking = walking_copy(manager);
            const double own = cpu_ms(RUSAGE_SELF), children = cpu_ms(RUSAGE_CHILDREN);
            auto report = walking.refresh();
            own_cpu.push_back(cpu_ms(RUSAGE_SELF) - own);
            children_cpu.push_back(cpu_ms(RUSAGE_CHILDREN) - children);
            if (!report)
                die("unchanged pass: " + report.error());
            if (report->indexed != 0 || report->removed != 0)
                die("the unchanged pass wrote or removed files");
        },
        git_status);
    std::printf("unchanged pass beside git status, the whole tree (%zu files) in a repository\n", files.size());
    print_load_average();
    const double ratio = print_alternated("  unchanged pass", "  git status", times);
    std::printf("  (goal <= 2x: %s)\n", ratio <= 2 ? "met" : "not met");
    print_rounds("  processor time of a pass", own_cpu);
    print_rounds("  of its git runs", children_cpu);

    // The same manager asked again with nothing changed: it answers from its last pass, having looked
    // at the status of the files with other names (here all of them, hard links where the file
    // system allows) or of every file, as a refresh asked for does.
    if (!manager.refresh())
        die("the pass before the answered ones");
    for (const auto check : { memory::StatusCheck::Due, memory::StatusCheck::Every }) {
        std::vector<double> answered_cpu;
        for (int round = 0; round < rounds; ++round) {
            const double own = cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN);
            auto report = manager.refresh(check);
            answered_cpu.push_back(cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN) - own);
            if (!report || report->indexed != 0)
                die("an answered pass failed or wrote");
        }
        print_rounds(check == memory::StatusCheck::Due
                ? "  processor time of a pass answered from the last (git runs included)"
                : "  the same, every file's status looked at",
            answered_cpu);
    }
}

// The content rules over every header's bytes beside SHA-256 of them, which a pass also takes of
// each file it reads: both run once over every byte.
void filter_beside_hash(int rounds)
{
    std::vector<std::pair<fs::path, std::string>> contents;
    std::size_t bytes = 0;
    for (const auto& file : header_files(SIZE_MAX)) {
        contents.emplace_back(fs::path(file).filename(), read_whole(fs::path("/usr/include") / file));
        bytes += contents.back().second.size();
    }
    std::size_t kept_out = 0;
    const auto times = alternate_ms(
        rounds,
        [&] {
            kept_out = 0;
            for (const auto& [name, content] : contents)
                kept_out += memory::indexer::is_sensitive_file(name, content) ? 1 : 0;
        },
        [&] {
            unsigned char digest[SHA256_DIGEST_LENGTH];
            for (const auto& [name, content] : contents)
                SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
        });
    std::printf("content rules beside SHA-256, every header (%zu files, %.0f MB, %zu kept out)\n", contents.size(),
        static_cast<double>(bytes) / 1e6, kept_out);
    print_load_average();
    print_alternated("  content rules", "  SHA-256", times);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--filter") {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        start_watchdog("indexer_bench", 10);
        filter_beside_hash(argc > 2 ? std::atoi(argv[2]) : 7);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--git-status") {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        start_watchdog("indexer_bench", 20);
        const fs::path scratch = fs::temp_directory_path() / ("indexer-bench-" + std::to_string(::getpid()));
        fs::create_directories(scratch);
        unchanged_beside_git_status(scratch, argc > 2 ? std::atoi(argv[2]) : 11);
        fs::remove_all(scratch);
        return 0;
    }
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // Each figure reaches the terminal or log as soon as it is printed, so a stopped run keeps them.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    start_watchdog("indexer_bench", 60);
    const auto files = header_files(count);
    if (files.size() < count)
        std::printf("the header tree has only %zu files\n", files.size());
    // Every tenth file, so the smaller tree has the same mix of file sizes: the first tenth in
    // path order is a few folders of mostly small headers, and would measure them, not the growth.
    std::vector<std::string> tenth;
    for (std::size_t i = 0; i + 10 <= files.size(); i += 10)
        tenth.push_back(files[i]);
    const fs::path scratch = fs::temp_directory_path() / ("indexer-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const fs::path small = make_tree(scratch, "small", tenth);
    const fs::path large = make_tree(scratch, "large", files);

    const auto [small_ms, small_anchor] = first_index(scratch, small, tenth, rounds, "first index, a tenth");
    const auto [large_ms, large_anchor] = first_index(scratch, large, files, rounds, "first index, all");
    std::printf("linearity: all takes %.2fx the tenth (goal <= 11x); the anchor %.2fx\n\n", large_ms / small_ms,
        large_anchor / small_anchor);

    const fs::path db_path = scratch / "unchanged.sqlite3";
    auto manager = open_manager(large, db_path);
    if (!manager.refresh())
        die("first pass of the unchanged series");
    std::vector<double> ours, anchor, lock_hold;
    int busy = 0;
    for (int round = 0; round < rounds; ++round) {
        LockProbe probe(db_path);
        const memory::MemoryManager walking = walking_copy(manager);
        auto start = std::chrono::steady_clock::now();
        auto report = walking.refresh();
        const double took = elapsed_ms(start);
        const double held = probe.stop();
        // The pass's read transaction cannot wait for a write lock to be upgraded: when the
        // probe holds it at that moment the pass fails busy. Such a round is counted and run again.
        if (!report && report.error().find("database is locked") != std::string::npos && busy < rounds) {
            ++busy;
            --round;
            continue;
        }
        if (!report)
            die("unchanged pass: " + report.error());
        ours.push_back(took);
        lock_hold.push_back(held);
        if (report->indexed != 0)
            die("unchanged pass wrote " + std::to_string(report->indexed) + " files");
        start = std::chrono::steady_clock::now();
        plain_hash_loop(large, files);
        anchor.push_back(elapsed_ms(start));
    }
    std::printf("unchanged pass (%zu files)\n", files.size());
    const double a = print_rounds("  unchanged pass", ours);
    const double b = print_rounds("  read and SHA-256", anchor);
    std::printf("  ratio of medians %.2fx (goal <= 1.5x)\n", a / b);
    print_rounds("  longest write-lock hold", lock_hold);
    std::printf("  (goal <= 200 ms); %d pass(es) failed busy on the probe's lock and were run again\n\n", busy);

    std::vector<double> walk, listing;
    for (int round = 0; round < rounds; ++round) {
        std::size_t walked = 0;
        auto start = std::chrono::steady_clock::now();
        (void)memory::walker::walk(large, [&](const memory::walker::WalkedFile&) {
            ++walked;
            return true;
        });
        walk.push_back(elapsed_ms(start));
        sys::SpawnOptions options;
        options.argv = { "git", "ls-files", "-z", "--others", "--exclude-standard", "--cached" };
        options.environment = sys::environment_with({});
        options.cwd = large;
        start = std::chrono::steady_clock::now();
        auto listed = sys::run_captured(std::move(options));
        listing.push_back(elapsed_ms(start));
        if (!listed || !listed->status.success())
            die("git ls-files failed");
    }
    std::printf("walk (%zu files)\n", files.size());
    const double w = print_rounds("  walk", walk);
    const double g = print_rounds("  git ls-files", listing);
    std::printf("  ratio of medians %.2fx (goal <= 2x)\n\n", w / g);
    unchanged_beside_git_status(scratch, rounds);
    std::printf("\n");
    filter_beside_hash(rounds);
    fs::remove_all(scratch);
    return 0;
}
