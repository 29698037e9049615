// Test double for the HNSW core: 1-D points whose distance is |x_a - x_b|
// (or a scripted table), and a kernel that counts and logs its calls and can
// fault after a given number of them.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "utils/fault.hpp"

namespace kavrel::hnsw::testing {

struct Point {
  std::uint32_t id;
  float x;
};

struct KernelCall {
  std::uint32_t a;
  std::uint32_t b;
  float d;
};

struct CountingKernel {
  struct Shared {
    std::atomic<std::uint64_t> calls{0};
    std::uint64_t fault_after = std::numeric_limits<std::uint64_t>::max();
    std::function<float(std::uint32_t, std::uint32_t)> script;  // replaces |x_a - x_b| when set
    std::mutex log_mutex;  // guards log
    std::vector<KernelCall> log;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  float call(const Point& a, const Point& b) const {
    if (shared->calls.fetch_add(1) + 1 > shared->fault_after) fault("scripted kernel fault");
    const float d = shared->script ? shared->script(a.id, b.id) : std::fabs(a.x - b.x);
    std::lock_guard guard(shared->log_mutex);
    shared->log.push_back({a.id, b.id, d});
    return d;
  }

  std::uint64_t calls() const { return shared->calls.load(); }
};

/// n points at seeded uniform positions in [0, 1).
inline std::vector<Point> random_points(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> x(0.0f, 1.0f);
  std::vector<Point> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back({static_cast<std::uint32_t>(i), x(rng)});
  return points;
}

/// Points 0, 1, 2, ... at the given positions.
inline std::vector<Point> points_at(std::vector<float> xs) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < xs.size(); ++i) points.push_back({static_cast<std::uint32_t>(i), xs[i]});
  return points;
}

}  // namespace kavrel::hnsw::testing
