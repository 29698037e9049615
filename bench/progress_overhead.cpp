// Cost of advancing a progress bar from a hot parallel loop.
//
// Eight workers run the same loop with no bar and with a bar advanced on
// every step, for three step weights: an empty step (the raw cost of the
// shared counter under contention), one Tanimoto distance on 2048-bit
// fingerprints (the lightest kernel), and a batch of 64 of them (about one
// row of a small dataset). Each pairing is timed several times, alternating,
// and the medians are compared. Run it with stderr on a terminal to include
// the ticker's redraws; otherwise the bar only counts.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "core/parallel.hpp"
#include "utils/progress/progress_bar.hpp"

namespace {

using kavrel::progress::ProgressBar;

constexpr std::size_t kThreads = 8;
constexpr std::size_t kWords = 32;  // 2048 bits
constexpr std::size_t kItems = 4096;
constexpr int kRepeats = 7;

using Fingerprint = std::array<std::uint64_t, kWords>;

std::vector<Fingerprint> random_fingerprints() {
  std::mt19937_64 rng(42);
  std::vector<Fingerprint> items(kItems);
  for (auto& item : items) {
    for (auto& word : item) word = rng() & rng();  // about a quarter of the bits set
  }
  return items;
}

// Hardware popcount, as the real kernels select at run time.
__attribute__((target("popcnt"))) float tanimoto(const Fingerprint& a, const Fingerprint& b) {
  int both = 0;
  int either = 0;
  for (std::size_t w = 0; w < kWords; ++w) {
    both += std::popcount(a[w] & b[w]);
    either += std::popcount(a[w] | b[w]);
  }
  return either == 0 ? 0.0f : 1.0f - static_cast<float>(both) / static_cast<float>(either);
}

struct Workload {
  const char* name;
  std::size_t steps;
  std::size_t distances_per_step;
};

/// Seconds for one run of `work` on 8 workers; `bar` may be null.
double run(const Workload& work, const std::vector<Fingerprint>& items, ProgressBar* bar,
           std::atomic<double>& sink) {
  const auto start = std::chrono::steady_clock::now();
  kavrel::parallel::with_pool(kThreads, [&] {
    kavrel::parallel::parallel_for(0, work.steps, 1024, [&](std::size_t begin, std::size_t end) {
      double local = 0.0;
      for (std::size_t i = begin; i < end; ++i) {
        for (std::size_t d = 0; d < work.distances_per_step; ++d) {
          local += tanimoto(items[i % kItems], items[(i + d + 1) % kItems]);
        }
        if (bar != nullptr) bar->inc(1);
      }
      sink.fetch_add(local, std::memory_order_relaxed);
    });
  });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  if (!__builtin_cpu_supports("popcnt")) {
    std::printf("this benchmark needs a processor with popcnt\n");
    return 1;
  }
  const auto items = random_fingerprints();
  std::atomic<double> sink{0.0};
  auto style = kavrel::progress::Style::from_template(
      "{spinner:.green} {msg} {bar:40.cyan/white.dim} {pos}/{len} ETA {eta}");
  if (!style || !style->set_progress_chars("━━─")) return 1;

  const Workload workloads[] = {
      {"empty step", 200'000'000, 0},
      {"1 distance per step", 40'000'000, 1},
      {"64 distances per step", 1'000'000, 64},
  };
  std::printf("progress bar overhead, %zu workers, stderr %s a terminal\n", kThreads,
              ::isatty(2) ? "is" : "is not");
  std::printf("%-24s %12s %12s %10s %14s\n", "workload", "off (ms)", "on (ms)", "on/off",
              "ns/step off");
  for (const Workload& work : workloads) {
    std::vector<double> off;
    std::vector<double> on;
    run(work, items, nullptr, sink);  // warm-up
    for (int r = 0; r < kRepeats; ++r) {
      off.push_back(run(work, items, nullptr, sink));
      auto bar = ProgressBar::create(work.steps, *style, "Benchmark", std::chrono::milliseconds(80));
      on.push_back(run(work, items, bar.get(), sink));
      if (bar->position() != work.steps) return 2;
    }
    const double m_off = median(off);
    const double m_on = median(on);
    std::printf("%-24s %12.1f %12.1f %10.3f %14.2f   (off %.1f-%.1f, on %.1f-%.1f)\n", work.name,
                m_off * 1e3, m_on * 1e3, m_on / m_off,
                m_off * 1e9 * kThreads / static_cast<double>(work.steps),
                *std::min_element(off.begin(), off.end()) * 1e3,
                *std::max_element(off.begin(), off.end()) * 1e3,
                *std::min_element(on.begin(), on.end()) * 1e3,
                *std::max_element(on.begin(), on.end()) * 1e3);
  }
  std::printf("(checksum %g)\n", sink.load());
  return 0;
}
