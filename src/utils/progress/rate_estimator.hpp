// The measured rate behind a bar's remaining-time estimate.
//
// Keeps an exponentially weighted mean of the seconds spent per step, with a
// 15-second half-life of elapsed time, so the estimate follows changes of
// pace without jumping at every frame. Owned by one bar and only used under
// its draw lock.
#pragma once

#include <chrono>
#include <cstdint>

namespace kavrel::progress {

class RateEstimator {
 public:
  /// Feeds the position reached `elapsed` after the start. A position that
  /// has not moved adds nothing; the time it stalled counts toward the next
  /// step taken.
  void record(std::uint64_t position, std::chrono::nanoseconds elapsed) noexcept;

  /// Seconds per step, or NaN before any step was seen.
  double seconds_per_step() const noexcept;

 private:
  std::uint64_t last_position_ = 0;
  std::chrono::nanoseconds last_elapsed_{0};
  double weighted_sum_ = 0.0;
  double weight_ = 0.0;  // sum of weights, to unbias the early estimates
};

}  // namespace kavrel::progress
