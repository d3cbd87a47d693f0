// The best wall-clock time of several rounds, shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>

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
