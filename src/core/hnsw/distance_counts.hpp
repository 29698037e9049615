// Counters of the distances an HNSW build asks for and computes, for the
// benchmarks: requests and kernel calls give the cache's hit rate.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "utils/thread_slot.hpp"

namespace kavrel::hnsw {

/// Distance requests and kernel calls of the build, counted per thread on
/// separate cache lines so that counting costs no shared writes.
class DistanceCounts {
 public:
  struct Totals {
    std::uint64_t requests = 0;
    std::uint64_t kernel_calls = 0;
  };

  void count(bool computed) noexcept {
    Slot& s = slots_[thread_slot() % kSlots];
    s.requests.store(s.requests.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (computed) {
      s.kernel_calls.store(s.kernel_calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
  }

  /// Back to zero; only while no thread counts.
  void clear() noexcept {
    for (Slot& s : slots_) {
      s.requests.store(0, std::memory_order_relaxed);
      s.kernel_calls.store(0, std::memory_order_relaxed);
    }
  }

  /// Exact when at most kSlots threads counted and all of them are done.
  Totals totals() const noexcept {
    Totals t;
    for (const Slot& s : slots_) {
      t.requests += s.requests.load(std::memory_order_relaxed);
      t.kernel_calls += s.kernel_calls.load(std::memory_order_relaxed);
    }
    return t;
  }

 private:
  static constexpr std::size_t kSlots = 64;
  struct alignas(128) Slot {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> kernel_calls{0};
  };
  std::array<Slot, kSlots> slots_;
};

}  // namespace kavrel::hnsw
