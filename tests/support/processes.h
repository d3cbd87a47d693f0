// Test helpers for child processes: polling with a deadline and the process table read from
// /proc.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Polls `condition` every 10 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

struct ProcessInfo {
    pid_t pid = 0;
    char state = 0; // 'Z' for a zombie
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
};

// Every process in the system's process table.
std::vector<ProcessInfo> processes();
// Living (not zombie) processes whose group is `group`.
std::vector<pid_t> living_members(pid_t group);
// Processes whose parent is this one, zombies included.
std::vector<pid_t> own_children();
// The process exists and is not a zombie.
bool alive(pid_t pid);

// Runs a setup script with /bin/sh in `folder` (made first); its trimmed standard output. A
// failing script fails the test.
std::string run_script(const std::filesystem::path& folder, const std::string& script);
