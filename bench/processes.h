// The system's process table from /proc, for the benchmarks that measure a program together with
// the processes it starts (WebKit's helpers).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name; // as /proc/<pid>/comm shows it, cut to 15 bytes
};

// A /proc file's text; empty when its process ended between the open and the read (the stream
// then reports ESRCH).
inline std::string proc_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    try {
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Every process listed now; one that ends meanwhile is left out.
inline std::vector<ProcessEntry> process_table()
{
    std::vector<ProcessEntry> table;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string text = proc_text(entry.path() / "stat");
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        ProcessEntry process { static_cast<pid_t>(std::stol(id)), 0, text.substr(open + 1, close - open - 1) };
        if (fields >> state >> process.parent)
            table.push_back(std::move(process));
    }
    return table;
}

// The processor time in milliseconds that `pid` has run, all its threads (user and system); 0 for
// a process that is gone.
inline double process_cpu_ms(pid_t pid)
{
    const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How long each live thread of `pid` has run, in nanoseconds by thread id, from the scheduler's
// own account (where /proc/<pid>/stat counts clock ticks of 10 ms, too coarse for a process
// that is nearly idle).
inline void add_thread_run_ns(pid_t pid, std::map<pid_t, double>& threads)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns)
            threads[static_cast<pid_t>(std::stol(task.path().filename().string()))] = ns;
    }
}

// Milliseconds run between two readings of the same threads; a thread that started meanwhile
// counts whole, one that ended meanwhile is missing (a few at most in an idle program).
inline double run_ms_between(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after)
{
    double ns = 0;
    for (const auto& [thread, total] : after) {
        const auto earlier = before.find(thread);
        ns += total - (earlier == before.end() ? 0 : earlier->second);
    }
    return ns / 1e6;
}
