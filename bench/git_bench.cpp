// git_status on a repository of 50,000 files against `git status --porcelain=v1 -z` run
// directly; the difference is the extra probe and branch queries plus parsing.
// Run by hand: build/git_bench [files]
#include "git/git.h"
#include "sys/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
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

double elapsed_ms(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
    std::string pattern = (fs::temp_directory_path() / "git-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path root = pattern;
    const fs::path repo = root / "repo";
    fs::create_directories(repo);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);

    // 500 folders of files, all committed; then 1% changed and 1% new.
    const int per_folder = 100;
    const std::string count = std::to_string(files);
    std::printf("setting up %d files in %s\n", files, repo.c_str());
    if (!sh(repo, "git init -q -b main && i=0; while [ $i -lt " + count + " ]; do d=d$((i / " + std::to_string(per_folder)
                + ")); [ -d $d ] || mkdir $d; echo $i > $d/f$i.txt; i=$((i + 1)); done"
                  " && git add -A && git commit -q -m base"
                  " && for d in $(ls | head -n $((" + count + " / 100 / " + std::to_string(per_folder) + " + 1))); do"
                  " for f in $d/*; do echo x >> $f; done; mkdir -p $d/new; for k in $(seq 1 " + std::to_string(per_folder) + "); do echo n > $d/new/n$k; done; done"))
        return 1;

    // Alternate the two so cache warmth and machine noise fall on both alike.
    const int rounds = 41;
    std::vector<double> ours, direct;
    std::size_t entries = 0, bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto status = git::status(repo);
        ours.push_back(elapsed_ms(start));
        entries = status ? status->files.size() : 0;

        start = Clock::now();
        sys::SpawnOptions options;
        options.argv = { "git", "-C", repo.string(), "status", "--porcelain=v1", "-z", "--untracked-files=all" };
        options.environment = sys::environment_with({});
        auto output = sys::run_captured(options);
        direct.push_back(elapsed_ms(start));
        bytes = output ? output->out.size() : 0;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(direct.begin(), direct.end());

    const double ours_median = ours[rounds / 2], direct_median = direct[rounds / 2];
    std::printf("entries listed: %zu (%zu bytes of porcelain)\n", entries, bytes);
    std::printf("git_status:          median %8.2f ms  best %8.2f ms\n", ours_median, ours.front());
    std::printf("git status directly: median %8.2f ms  best %8.2f ms\n", direct_median, direct.front());
    std::printf("overhead: %+.1f%% (median)\n", (ours_median / direct_median - 1.0) * 100.0);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
