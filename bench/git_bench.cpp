// git_status against plain `git status` in the same repository, at 1,000 and at 50,000 files (1%
// changed, 1% new): what the record costs beyond git's own answer (goal: at most +10%).
// Run by hand: build/git_bench [files...] (BENCH_ROUNDS rounds, 21 by default)
#include "git/git.h"
#include "sys/process.h"

#include "timing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool sh(const fs::path& folder, const std::string& script)
{
    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-ec", script };
    options.environment = sys::environment_with({});
    options.cwd = folder;
    auto output = sys::run_captured(options);
    if (!output || !output->status.success()) {
        std::fprintf(stderr, "git_bench: setup failed: %s\n", output ? output->err.c_str() : output.error().c_str());
        return false;
    }
    return true;
}

// A committed repository of `files` files in folders of 100; then 1% changed and 1% new.
bool make_repository(const fs::path& repo, int files)
{
    fs::create_directories(repo);
    const int per_folder = 100;
    const std::string count = std::to_string(files);
    return sh(repo, "git init -q -b main && i=0; while [ $i -lt " + count + " ]; do d=d$((i / " + std::to_string(per_folder)
            + ")); [ -d $d ] || mkdir $d; echo $i > $d/f$i.txt; i=$((i + 1)); done"
              " && git add -A && git commit -q -m base"
              " && for d in $(ls | head -n $((" + count + " / 100 / " + std::to_string(per_folder) + " + 1))); do"
              " for f in $d/*; do echo x >> $f; done; mkdir -p $d/new; for k in $(seq 1 " + std::to_string(per_folder)
            + "); do echo n > $d/new/n$k; done; done");
}

// False when a round went wrong.
bool measure(const fs::path& repo, int files, int rounds)
{
    std::size_t entries = 0;
    bool failed = false;
    const auto times = alternate_ms(
        rounds,
        [&] {
            auto status = git::status(repo);
            failed |= !status || !status->is_repository;
            entries = status ? status->files.size() : 0;
        },
        [&] {
            sys::SpawnOptions options;
            options.argv = { "git", "-C", repo.string(), "status" };
            options.environment = sys::environment_with({});
            auto output = sys::run_captured(options);
            failed |= !output || !output->status.success();
        });
    if (failed) {
        std::fprintf(stderr, "git_bench: a status failed at %d files\n", files);
        return false;
    }
    std::printf("\n%d files, %zu entries listed, %d rounds\n", files, entries, rounds);
    print_load_average();
    const double ratio = print_alternated("git_status", "git status", times);
    std::printf("overhead %+.1f%% (goal <= +10%%)\n", (ratio - 1.0) * 100.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = { 1000, 50000 };
    const int rounds = rounds_from_environment(21);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    start_watchdog("git_bench", 20);
    std::string pattern = (fs::temp_directory_path() / "git-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path root = pattern;
    // No user or system config: the repository's own is all git reads, as for most projects.
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);

    int status = 0;
    for (const int files : sizes) {
        const fs::path repo = root / ("repo-" + std::to_string(files));
        std::printf("setting up %d files in %s\n", files, repo.c_str());
        if (!make_repository(repo, files) || !measure(repo, files, rounds)) {
            status = 1;
            break;
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
