// Timing helpers shared by the benchmarks: rounds of the project alternated with its anchor,
// quantiles, round figures, and a watchdog.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// The fastest of `rounds` runs, for a breakdown printed next to an alternated figure.
template <class F>
double best_ms(int rounds, F&& work)
{
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The rounds a benchmark runs: BENCH_ROUNDS when set, else `fallback`; never fewer than 5.
inline int rounds_from_environment(int fallback)
{
    const char* given = std::getenv("BENCH_ROUNDS");
    return std::max(5, given ? std::atoi(given) : fallback);
}

struct Alternated {
    std::vector<double> project;
    std::vector<double> anchor;
};

// `rounds` rounds (at least 5), each timing `project` and then `anchor` once, in milliseconds, so
// both see the same machine load.
template <class P, class A>
Alternated alternate_ms(int rounds, P&& project, A&& anchor)
{
    Alternated times;
    for (int i = 0; i < std::max(rounds, 5); ++i) {
        auto start = std::chrono::steady_clock::now();
        project();
        times.project.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        anchor();
        times.anchor.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return times;
}

// Milliseconds since `start`.
inline double elapsed_ms(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The value at fraction `q` (0.5 median, 0.95 p95) of `values`, sorted in place.
inline double quantile(std::vector<double>& values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// "label: min / median / max" of one series of rounds, in milliseconds.
inline double print_rounds(const char* label, std::vector<double> rounds)
{
    const double median = quantile(rounds, 0.5);
    std::printf("%-34s min %9.2f  median %9.2f  max %9.2f ms\n", label, rounds.front(), median, rounds.back());
    return median;
}

// Both series of `times` and the ratio of their medians (project / anchor).
inline double print_alternated(const char* project, const char* anchor, const Alternated& times)
{
    const double ours = print_rounds(project, times.project);
    const double theirs = print_rounds(anchor, times.anchor);
    const double ratio = theirs > 0 ? ours / theirs : 0;
    std::printf("%-34s %.2fx\n", "ratio of medians", ratio);
    return ratio;
}

// The load average of the shared machine, printed beside the figures it colours.
inline void print_load_average()
{
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    if (load >> one >> five >> fifteen)
        std::printf("load average %s %s %s on %u threads\n", one.c_str(), five.c_str(), fifteen.c_str(),
            std::thread::hardware_concurrency());
}

// Ends the run with a message instead of letting a stuck round hang it.
inline void start_watchdog(const char* bench, int minutes)
{
    std::thread([bench, minutes] {
        std::this_thread::sleep_for(std::chrono::minutes(minutes));
        std::fprintf(stderr, "%s: gave up after %d minutes\n", bench, minutes);
        std::_Exit(2);
    }).detach();
}
