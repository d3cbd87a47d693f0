// The system's process table from /proc, for the benchmarks that measure a program together with
// the processes it starts (WebKit's helpers).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name; // as /proc/<pid>/comm shows it, cut to 15 bytes
};

// Every process listed now; one that ends meanwhile is left out.
inline std::vector<ProcessEntry> process_table()
{
    std::vector<ProcessEntry> table;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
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
