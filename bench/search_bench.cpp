// File search over a tree of 100,000 files against `rg --files | grep -i` on the same tree.
// Run by hand: build/search_bench [files]
#include "files/files.h"
#include "sys/process.h"

#include "timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>

namespace {

// 100 folders of 10 folders of `files / 1000` files: names like src-12/mod-3/Widget_0042.ts.
void build_tree(const std::filesystem::path& root, int files)
{
    const int per_folder = std::max(1, files / 1000);
    for (int a = 0; a < 100; ++a) {
        for (int b = 0; b < 10; ++b) {
            const auto folder = root / ("src-" + std::to_string(a)) / ("mod-" + std::to_string(b));
            std::filesystem::create_directories(folder);
            for (int c = 0; c < per_folder; ++c) {
                char name[64];
                std::snprintf(name, sizeof name, "%s_%04d.%s", c % 7 == 0 ? "Widget" : "helper", c,
                    c % 3 == 0 ? "ts" : "rs");
                const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }
}

std::size_t ripgrep_count(const std::filesystem::path& root, const std::string& query)
{
    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-c", "rg --files \"$1\" | grep -i -F -- \"$2\"", "sh", root.string(), query };
    options.environment = sys::environment_with({});
    auto output = sys::run_captured(options);
    if (!output)
        return 0;
    std::size_t lines = 0;
    for (char c : output->out)
        lines += c == '\n';
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    char pattern[] = "/tmp/bry-search-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = pattern;
    build_tree(root, files);
    const bool have_rg = !sys::find_executable("rg", std::getenv("PATH") ? std::getenv("PATH") : "").empty();
    std::printf("tree: %d files in 1,000 folders under %s\n", files, root.c_str());

    struct Query {
        const char* label;
        std::string text;
        std::optional<std::uint64_t> limit;
    };
    const Query queries[] = {
        { "widget, no limit (whole walk)", "WIDGET", std::numeric_limits<std::uint64_t>::max() },
        { "no match (whole walk)", "absent", std::numeric_limits<std::uint64_t>::max() },
        { "path match src-4/mod-2", "SRC-4/MOD-2", std::numeric_limits<std::uint64_t>::max() },
        { "widget, limit 200 (editor)", "widget", std::nullopt },
    };
    for (const auto& query : queries) {
        std::size_t hits = 0;
        std::size_t lines = 0;
        std::printf("%s\n", query.label);
        if (!have_rg) {
            print_rounds("  search_files (no rg to compare)",
                alternate_ms(5, [&] { hits = files::search_files(root, query.text, query.limit)->size(); }, [] {}).project);
            continue;
        }
        const auto times = alternate_ms(
            5, [&] { hits = files::search_files(root, query.text, query.limit)->size(); },
            [&] { lines = ripgrep_count(root, query.text); });
        print_alternated("  search_files", "  rg --files | grep -i", times);
        std::printf("  %zu hits, %zu lines\n", hits, lines);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
