// Timing helpers shared by the C++ benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

/// Wall times in seconds of `reps` runs of `fn`, sorted ascending. `before`
/// runs ahead of each timed run, outside the clock (to drop caches, say).
template <class F, class Before>
std::vector<double> sorted_seconds(int reps, F&& fn, Before&& before) {
  std::vector<double> seconds;
  for (int r = 0; r < reps; ++r) {
    before();
    const auto start = std::chrono::steady_clock::now();
    fn();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds;
}

template <class F>
std::vector<double> sorted_seconds(int reps, F&& fn) {
  return sorted_seconds(reps, fn, [] {});
}

/// Best wall time over `reps` runs of `fn`, in seconds.
template <class F>
double best_seconds(int reps, F&& fn) {
  return sorted_seconds(reps, fn).front();
}

/// Prints the min, median and max of `reps` runs of `body` in milliseconds.
template <class F>
void time_it(const char* name, int reps, F&& body) {
  const std::vector<double> s = sorted_seconds(reps, body);
  std::printf("%-44s min %8.1f ms  median %8.1f ms  max %8.1f ms\n", name, s.front() * 1e3,
              s[s.size() / 2] * 1e3, s.back() * 1e3);
}

}  // namespace bench
