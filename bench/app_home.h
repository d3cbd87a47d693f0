// A home folder for the benchmarks that start the real window: one stored space whose one
// terminal pane is restored at start, and a login shell (/bin/sh) with the given profile.
#pragma once

#include "desktop/rendering.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

inline std::filesystem::path make_app_home(const std::string& profile)
{
    char pattern[] = "/tmp/bry-bench-home-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(pattern);
    const std::filesystem::path store = home / "com.tq.brambleyard-desktop" / "store";
    std::filesystem::create_directories(store);
    std::ofstream(store / "brambleyard-spaces.json")
        << R"([{"id":"s-bench","name":"Bench","hue":140,"pinned":false,"workdir":")" << home.string() << R"("}])";
    std::ofstream(store / "brambleyard-active-space.json") << R"("s-bench")";
    std::ofstream(store / "brambleyard-layout-s-bench.json") << R"({"type":"terminal","id":"t-bench"})";
    std::ofstream(home / ".profile") << profile;
    return home;
}

// The environment of a program started on `home` on this display; a rendering mode forced for
// the benchmark reaches the program.
inline std::vector<std::string> app_environment(const std::filesystem::path& home)
{
    std::vector<std::string> environment { "PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_DATA_HOME=" + home.string(),
        "SHELL=/bin/sh", "DISPLAY=" + std::string(std::getenv("DISPLAY")) };
    for (const char* name : { "XAUTHORITY", desktop::RENDERING_VARIABLE })
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    return environment;
}

inline void print_rendering()
{
    const char* forced = std::getenv(desktop::RENDERING_VARIABLE);
    std::printf("rendering: %s\n", forced ? (std::string("forced ") + forced).c_str() : "the machine's choice");
}
