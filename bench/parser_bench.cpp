// The memory's symbol parser against universal-ctags on the same files, one thread each: the C
// and C++ files of the system header tree and the JavaScript and TypeScript of ui/node_modules.
// Prints the rounds, the throughput ratio and the recall of ctags' definitions per language and
// kind. Run by hand from the repository: build/parser_bench [megabytes per tree, default 48]
#include "memory/parser.h"
#include "sys/file.h"
#include "sys/process.h"

#include "timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <csignal>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Compares a symbol parser with ctags for speed and then for coverage, on one fixed sample of
// files. collect picks the sample, and main writes its paths to a list, so both sides work through
// the same files. The timed rounds keep nothing but durations and a symbol count; a further
// untimed pass of each side then gathers the names. Tags and symbols are matched by path, name and
// line, so the path strings in the list must be the ones used as map keys.
struct SourceFile {
    std::string path;
    std::uintmax_t size;
};

// Files of `root` with one of `extensions`, sampled evenly down to about `budget` bytes.
std::vector<SourceFile> collect(const fs::path& root, const std::set<std::string>& extensions, std::uintmax_t budget)
{
    std::vector<SourceFile> all;
    std::error_code error;
    // With an error code in place of exceptions, a missing root yields the end iterator and so an
    // empty result, which main checks for on the script tree.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
        if (error)
            break;
        // is_regular_file looks through a link to its target, so links are ruled out separately;
        // otherwise a linked file could be counted twice.
        if (!it->is_regular_file(error) || it->is_symlink(error))
            continue;
        // The comparison is case-sensitive, and headers without an extension, such as those of the
        // C++ standard library, are left out.
        if (extensions.contains(it->path().extension().string()))
            all.push_back({ it->path().string(), it->file_size(error) });
    }
    // Directory order is unspecified; sorting makes the stride below pick the same files on each
    // run over an unchanged tree.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::uintmax_t total = 0;
    for (const auto& file : all)
        total += file.size;
    // Rounds up: 100 MB against a budget of 48 gives (100 + 47) / 48 = 3, so every third file is
    // kept, about 33 MB if sizes are even. The outer max matters when the total is 0, since a
    // stride of 0 would never advance the loop; the inner one avoids dividing by a budget of 0.
    const std::size_t stride = std::max<std::uintmax_t>(1, (total + budget - 1) / std::max<std::uintmax_t>(budget, 1));
    std::vector<SourceFile> sample;
    for (std::size_t i = 0; i < all.size(); i += stride)
        sample.push_back(all[i]);
    return sample;
}

// file holds the path as ctags printed it. line stays 0 and kind empty when the tag has no such
// field.
struct Tag {
    std::string file, name, kind;
    unsigned line;
};

// Tags in ctags' own format: name, file, line address, then fields such as kind:function, line:12.
std::vector<Tag> read_tags(const std::string& text)
{
    std::vector<Tag> tags;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Lines starting with an exclamation mark are ctags' notes about the tag file itself, not
        // definitions.
        if (line.empty() || line[0] == '!')
            continue;
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(line.substr(from, tab - from));
        // The last field has no tab after it, so the loop leaves it over.
        fields.push_back(line.substr(from));
        // Name, file and address take three fields; with fewer than four there is no kind or line
        // to read.
        if (fields.size() < 4)
            continue;
        // ctags puts the name before the file, and Tag has them the other way round.
        Tag tag { fields[1], fields[0], "", 0 };
        // The extension fields are found by prefix and not by position, and ones with other
        // prefixes are passed over.
        for (std::size_t i = 3; i < fields.size(); ++i) {
            if (fields[i].starts_with("line:"))
                tag.line = static_cast<unsigned>(std::atoi(fields[i].c_str() + 5));
            else if (fields[i].starts_with("kind:"))
                tag.kind = fields[i].substr(5);
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

// ctags over the listed files, writing its tags to `output` ("-" for standard output, which goes
// to /dev/null: "-f /dev/null" fails when ctags rewinds its output to parse a file again).
// Stops the program with a message when ctags fails or runs over ten minutes.
void run_ctags(const std::string& list, const std::string& output)
{
    sys::SpawnOptions options;
    // Numeric addresses keep source text out of the output, where a tab in a search pattern would
    // upset the splitting in read_tags. The added fields supply the line number, the kind's full
    // name and the "kind:" prefix that read_tags looks for.
    options.argv = { "ctags", "-R", "--excmd=number", "--fields=+nKz", "-f", output, "-L", list };
    options.environment = sys::environment_with({});
    auto pid = sys::spawn(options);
    if (!pid) {
        std::fprintf(stderr, "parser_bench: ctags did not start: %s\n", pid.error().c_str());
        std::exit(1);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
        // Three outcomes: an error, an empty value while ctags still runs, or its exit status. The
        // 2 ms sleep between looks can add about that much to a measured time.
        auto status = sys::try_wait(*pid);
        if (status && *status) {
            if ((*status)->code == 0)
                return;
            std::fprintf(stderr, "parser_bench: ctags failed\n");
            std::exit(1);
        }
        // The kill is followed by a wait so that the stopped child is reaped and does not linger
        // as a zombie.
        if (!status || std::chrono::steady_clock::now() > deadline) {
            (void)sys::signal_process(*pid, SIGKILL);
            (void)sys::wait_for(*pid);
            std::fprintf(stderr, "parser_bench: ctags ran over ten minutes; stopped\n");
            std::exit(1);
        }
        ::usleep(2000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering shows each round as it finishes even when the output goes to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Applies to each tree separately. The budget counts in 1024 * 1024 and the report in 1e6, so
    // a full 48 prints as about 50.3 MB per tree.
    const std::uintmax_t budget = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 48) * 1024 * 1024;
    if (sys::find_executable("ctags", std::getenv("PATH") ? std::getenv("PATH") : "").empty()) {
        std::fprintf(stderr, "parser_bench: ctags (universal-ctags) is not on PATH\n");
        return 1;
    }
    std::vector<SourceFile> files = collect("/usr/include", { ".c", ".h", ".cc", ".hh", ".cpp", ".hpp", ".cxx", ".hxx" }, budget);
    const auto scripts = collect("ui/node_modules", { ".js", ".mjs", ".cjs", ".jsx", ".ts", ".mts", ".cts", ".tsx" }, budget);
    if (scripts.empty())
        std::fprintf(stderr, "parser_bench: no ui/node_modules here; run from the repository after npm ci\n");
    files.insert(files.end(), scripts.begin(), scripts.end());
    // One path per line is what ctags' -L option reads. The byte total is the numerator for both
    // throughputs, so it cancels out of their ratio.
    std::uintmax_t bytes = 0;
    std::string list;
    for (const auto& file : files) {
        bytes += file.size;
        list += file.path + "\n";
    }
    char folder[] = "/tmp/bry-parser-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string list_path = std::string(folder) + "/files";
    if (auto written = sys::replace_file(list_path, list); !written) {
        std::fprintf(stderr, "parser_bench: %s\n", written.error().c_str());
        return 1;
    }
    std::printf("%zu files, %.1f MB (headers from /usr/include, scripts from ui/node_modules)\n", files.size(),
        static_cast<double>(bytes) / 1e6);

    constexpr int ROUNDS = 5;
    std::vector<double> ours, theirs;
    std::size_t symbols = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto start = std::chrono::steady_clock::now();
        // Reset so that the printed count is that of one pass and not the sum of five.
        symbols = 0;
        for (const auto& file : files) {
            // Reading is timed with the parsing because ctags has to read the files as well.
            auto text = sys::read_file(file.path);
            if (text)
                symbols += memory::parser::parse_file(file.path, *text).symbols.size();
        }
        ours.push_back(elapsed_ms(start));
        // Covers starting the process too. parse_file goes first in each round, so in round one it
        // is the side that may find files not yet cached.
        const auto ctags_start = std::chrono::steady_clock::now();
        run_ctags(list_path, "-");
        theirs.push_back(elapsed_ms(ctags_start));
        std::printf("round %d: parse_file %8.1f ms, ctags %8.1f ms\n", round + 1, ours.back(), theirs.back());
    }
    const double our_median = print_rounds("parse_file (read + parse)", ours);
    const double their_median = print_rounds("ctags -R -f - (to /dev/null)", theirs);
    // Bytes / 1e3 / milliseconds equals MB per second: 100,000,000 bytes in 500 ms is 200. The
    // ratio divides ctags' time by parse_file's, so above 1 means parse_file is faster.
    std::printf("throughput: parse_file %.1f MB/s, ctags %.1f MB/s, ratio of medians %.2fx (goal >= 2x)\n",
        static_cast<double>(bytes) / 1e3 / our_median, static_cast<double>(bytes) / 1e3 / their_median,
        their_median / our_median);
    std::printf("symbols found by parse_file: %zu\n", symbols);

    // Recall: ctags' tags (name and line) that parse_file also reports, per language and kind.
    const std::string tags_path = std::string(folder) + "/tags";
    run_ctags(list_path, tags_path);
    auto tags_text = sys::read_file(tags_path);
    if (!tags_text) {
        std::fprintf(stderr, "parser_bench: could not read ctags' tags\n");
        return 1;
    }
    // Each file has a set of name and line pairs, so a name defined on several lines keeps an
    // entry for each.
    std::map<std::string, std::set<std::pair<std::string, unsigned>>> found;
    std::map<std::string, std::string> language_of;
    for (const auto& file : files) {
        auto text = sys::read_file(file.path);
        if (!text)
            continue;
        const auto parsed = memory::parser::parse_file(file.path, *text);
        language_of[file.path] = parsed.language;
        auto& names = found[file.path];
        for (const auto& symbol : parsed.symbols)
            names.insert({ symbol.name, symbol.start_line });
    }
    struct Count {
        std::size_t total = 0, hit = 0;
    };
    std::map<std::pair<std::string, std::string>, Count> recall;
    for (const Tag& tag : read_tags(*tags_text)) {
        // A path with no entry gets an empty language and an empty set, so its tags count towards
        // the total as misses.
        auto& count = recall[{ language_of[tag.file], tag.kind }];
        ++count.total;
        // Adds 1 or 0. The line must agree exactly: a symbol reported one line off is a miss.
        // Symbols that only parse_file finds do not enter the figure.
        count.hit += found[tag.file].contains({ tag.name, tag.line });
    }
    std::printf("\n%-12s %-14s %9s %9s %7s\n", "language", "ctags kind", "ctags", "found", "recall");
    // Kinds with fewer than 50 tags are left out, as a single miss would move their recall by over
    // two points. The map's order groups the rows by language.
    for (const auto& [key, count] : recall)
        if (count.total >= 50)
            std::printf("%-12s %-14s %9zu %9zu %6.1f%%\n", key.first.c_str(), key.second.c_str(), count.total,
                count.hit, 100.0 * static_cast<double>(count.hit) / static_cast<double>(count.total));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
