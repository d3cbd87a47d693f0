// Process-table helpers for tests.
#include "support/processes.h"

#include "sys/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::vector<ProcessInfo> processes()
{
    std::vector<ProcessInfo> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end between the listing and the read; its file then reads as nothing.
        std::string stat;
        try {
            std::ifstream in(entry.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        // "pid (name) state ppid pgrp session ...": the name may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue;
        std::istringstream fields(stat.substr(close + 2));
        ProcessInfo info;
        info.pid = std::stoi(name);
        fields >> info.state >> info.parent >> info.group >> info.session;
        found.push_back(info);
    }
    return found;
}

std::vector<pid_t> living_members(pid_t group)
{
    std::vector<pid_t> members;
    for (const auto& process : processes())
        if (process.group == group && process.state != 'Z' && process.state != 'X')
            members.push_back(process.pid);
    return members;
}

std::vector<pid_t> own_children()
{
    std::vector<pid_t> children;
    for (const auto& process : processes())
        if (process.parent == ::getpid())
            children.push_back(process.pid);
    return children;
}

bool alive(pid_t pid)
{
    const auto all = processes();
    return std::any_of(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == pid && p.state != 'Z'; });
}

std::string run_script(const std::filesystem::path& folder, const std::string& script)
{
    std::filesystem::create_directories(folder);
    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-ec", script };
    options.environment = sys::environment_with({});
    options.cwd = folder;
    auto output = sys::run_captured(options);
    EXPECT_TRUE(output && output->status.success()) << script << "\n" << (output ? output->err : output.error());
    std::string out = output ? output->out : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}
