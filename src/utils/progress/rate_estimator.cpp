#include "utils/progress/rate_estimator.hpp"

#include <cmath>
#include <limits>

namespace kavrel::progress {

namespace {
constexpr double kHalfLifeSeconds = 15.0;
}

void RateEstimator::record(std::uint64_t position, std::chrono::nanoseconds elapsed) noexcept {
  if (position <= last_position_ || elapsed <= last_elapsed_) return;
  const double seconds = std::chrono::duration<double>(elapsed - last_elapsed_).count();
  const double steps = static_cast<double>(position - last_position_);
  // A sample covering more time weighs more: after one half-life of samples
  // the older ones count for half.
  const double keep = std::exp2(-seconds / kHalfLifeSeconds);
  weighted_sum_ = weighted_sum_ * keep + (seconds / steps) * (1.0 - keep);
  weight_ = weight_ * keep + (1.0 - keep);
  last_position_ = position;
  last_elapsed_ = elapsed;
}

double RateEstimator::seconds_per_step() const noexcept {
  if (weight_ <= 0.0) return std::numeric_limits<double>::quiet_NaN();
  return weighted_sum_ / weight_;
}

}  // namespace kavrel::progress
