/*
 * Turns one local alignment into a distance. call() gets the match count and alignment length from
 * align_statistics. local_distance then applies the coverage filter and divides the matches by the
 * chosen denominator.
 */
#include "kernels/proteins/parasail/local.hpp"

#include <algorithm>

namespace kavrel {
namespace {

bool passes_coverage(CoverageMode mode, float c, float length, float la, float lb) noexcept {
  // Ordered >= tests: a NaN ratio fails.
  switch (mode) {
    case CoverageMode::BothQueryTarget:
      return length / lb >= c && length / la >= c;
    case CoverageMode::Target:
      return length / la >= c;
    case CoverageMode::Query:
      return length / lb >= c;
    case CoverageMode::LengthRatio:
      return std::min(la, lb) / std::max(la, lb) >= c;
    case CoverageMode::ShorterSeq:
      return length / std::min(la, lb) >= c;
  }
  return false;
}

}  // namespace

float local_distance(LocalIdentityMode identity_mode, CoverageMode cov_mode, float min_coverage,
                     std::int32_t matches, std::int32_t length, std::uint64_t la,
                     std::uint64_t lb) noexcept {
  const float l = static_cast<float>(length);
  const float fa = static_cast<float>(la);
  const float fb = static_cast<float>(lb);
  if (!passes_coverage(cov_mode, min_coverage, l, fa, fb)) return kUncoveredDistance;
  const float denominator =
      identity_mode == LocalIdentityMode::AlignmentLength ? l : static_cast<float>(std::min(la, lb));
  return 1.0f - static_cast<float>(matches) / denominator;
}

float LocalAligner::call(std::string_view a, std::string_view b) const {
  const AlignmentStatistics stats = align_statistics(aligner_, a, b);
  return local_distance(identity_mode_, cov_mode_, min_coverage_, stats.matches, stats.length,
                        a.size(), b.size());
}

}  // namespace kavrel
