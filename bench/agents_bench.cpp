// The agent integrations against plain loops doing the same reads: list_agent_sessions over
// 2,000 Claude logs and get_claude_usage over about 200 MB of logs, each against reading the same
// files and parsing every line with nlohmann; the MCP client lookup against a script running the
// same six `sh -l -c 'command -v X'`. Each round runs ours, then the anchor.
// Run by hand: build/agents_bench [megabytes]
#include "agents/clients.h"
#include "agents/sessions.h"
#include "agents/usage.h"
#include "sys/file.h"
#include "sys/process.h"

#include "timing.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 7;

std::vector<fs::path> all_logs(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".jsonl")
            files.push_back(entry.path());
    return files;
}

// The anchor: read each file whole and parse every line.
std::size_t parse_every_line(const std::vector<fs::path>& files)
{
    std::size_t values = 0;
    for (const auto& file : files) {
        const auto text = sys::read_file(file);
        if (!text)
            continue;
        std::string_view rest = *text;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const auto line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (!line.empty() && !nlohmann::json::parse(line, nullptr, false).is_discarded())
                ++values;
        }
    }
    return values;
}

struct Pair {
    std::vector<double> ours;
    std::vector<double> anchor;
};

template <class Ours, class Anchor>
Pair alternate(Ours&& ours, Anchor&& anchor)
{
    Pair pair;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = Clock::now();
        ours();
        pair.ours.push_back(elapsed_ms(start));
        start = Clock::now();
        anchor();
        pair.anchor.push_back(elapsed_ms(start));
    }
    return pair;
}

void report(const char* name, const char* anchor_name, Pair pair, double limit)
{
    const double ours = print_rounds(name, pair.ours);
    const double anchor = print_rounds(anchor_name, pair.anchor);
    const double ratio = ours / anchor;
    std::printf("%-34s %.2fx (target at most %.1fx)%s\n\n", "ratio of medians", ratio, limit, ratio <= limit ? "" : "  OVER");
}

std::string claude_line(int i, std::size_t padding)
{
    if (i % 2 == 0)
        return nlohmann::json { { "timestamp", "2099-01-01T00:00:00Z" }, { "type", "user" }, { "cwd", "/work/project" },
            { "message", { { "content", "prompt " + std::string(padding, 'p') } } } }
                   .dump()
            + "\n";
    return nlohmann::json { { "timestamp", "2099-01-01T00:00:00Z" }, { "type", "assistant" },
        { "message", { { "usage", { { "input_tokens", i }, { "output_tokens", 2 * i }, { "cache_read_input_tokens", 3 } } },
                         { "content", std::string(padding, 'a') } } } }
               .dump()
        + "\n";
}

void write_logs(const fs::path& folder, int files, std::size_t bytes_per_file)
{
    for (int f = 0; f < files; ++f) {
        const auto project = folder / ("project" + std::to_string(f % 40));
        fs::create_directories(project);
        std::ofstream out(project / ("session-" + std::to_string(f) + ".jsonl"), std::ios::binary);
        std::size_t written = 0;
        for (int i = 0; written < bytes_per_file; ++i) {
            const auto line = claude_line(i, 200);
            out << line;
            written += line.size();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 200;
    std::string pattern = (fs::temp_directory_path() / "agents-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path root = pattern;
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("USERPROFILE");

    std::printf("sessions: 2,000 Claude logs of 8 KiB\n");
    write_logs(root / ".claude" / "projects", 2000, 8 * 1024);
    {
        const auto files = all_logs(root / ".claude" / "projects");
        // The listing reads only the 120 newest; the anchor reads the same 120 after the same walk.
        std::vector<fs::path> newest;
        for (const auto& file : agents::newest_files(files))
            newest.push_back(file.path);
        std::size_t listed = 0, values = 0;
        auto pair = alternate([&] { listed = agents::list_agent_sessions("claude", std::string("/work/project"), 60)->size(); },
            [&] { values = parse_every_line(newest); });
        std::printf("listed %zu sessions; the anchor parsed %zu lines\n", listed, values);
        report("list_agent_sessions", "read + parse the 120 newest", std::move(pair), 1.3);
        const double walk = best_ms(5, [&] {
            std::vector<fs::path> found;
            agents::collect_jsonl(root / ".claude" / "projects", found);
            listed = agents::newest_files(found).size();
        });
        std::printf("of which the walk and the ordering: best %.2f ms\n\n", walk);
        // The same work done plainly: walk, the modification time of each log, the 120 newest
        // read and parsed.
        auto whole = alternate([&] { listed = agents::list_agent_sessions("claude", std::nullopt, 60)->size(); },
            [&] {
                std::vector<std::pair<fs::file_time_type, fs::path>> timed;
                for (const auto& file : all_logs(root / ".claude" / "projects"))
                    timed.emplace_back(fs::last_write_time(file), file);
                std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
                std::vector<fs::path> chosen;
                for (std::size_t i = 0; i < timed.size() && i < agents::MAX_SESSION_FILES; ++i)
                    chosen.push_back(timed[i].second);
                values = parse_every_line(chosen);
            });
        report("list_agent_sessions (no filter)", "walk + mtimes + parse 120 newest", std::move(whole), 1.3);
    }
    fs::remove_all(root / ".claude");

    std::printf("usage: %zu MB of Claude logs\n", megabytes);
    write_logs(root / ".claude" / "projects", 200, megabytes * 1024 * 1024 / 200);
    {
        const auto files = all_logs(root / ".claude" / "projects");
        std::uint64_t input = 0;
        std::size_t values = 0;
        auto pair = alternate([&] { input = agents::get_claude_usage(agents::now_ms())->session_7d.input; },
            [&] { values = parse_every_line(files); });
        std::printf("summed %llu input tokens; the anchor parsed %zu lines\n", static_cast<unsigned long long>(input), values);
        report("get_claude_usage", "read + parse every line", std::move(pair), 1.3);
    }
    fs::remove_all(root / ".claude");

    std::printf("client lookup: six login shells\n");
    {
        std::string script;
        for (const auto& client : agents::mcp_clients())
            script += "sh -l -c 'command -v " + std::string(client.command) + "' >/dev/null; ";
        // The same shell on both sides.
        ::setenv("SHELL", "/bin/sh", 1);
        auto pair = alternate([&] { (void)agents::client_statuses("http://127.0.0.1:1/mcp"); },
            [&] {
                sys::SpawnOptions options;
                options.argv = { "/bin/sh", "-c", script };
                options.environment = sys::environment_with({});
                (void)sys::run_captured(options);
            });
        report("client_statuses", "six sh -l -c 'command -v X'", std::move(pair), 1.2);
    }
    fs::remove_all(root);
    return 0;
}
