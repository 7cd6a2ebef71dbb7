// Timing for the benchmarks: the median of repeated runs, which shrugs off the odd slow run.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace ostrel::bench {

inline double MedianMilliseconds(int repeats, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace ostrel::bench
