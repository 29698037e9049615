/*
 * Turns global alignment statistics into a distance of 1 - matches / D, where D is chosen by the
 * identity mode. call() aligns the pair and hands the match count, alignment length and byte
 * lengths to global_distance().
 */
#include "kernels/proteins/parasail/global.hpp"

#include <algorithm>

namespace kavrel {

float global_distance(GlobalIdentityMode mode, std::int32_t matches, std::int32_t length,
                      std::uint64_t la, std::uint64_t lb) noexcept {
  float denominator = 0.0f;
  switch (mode) {
    case GlobalIdentityMode::AlignmentLength:
      denominator = static_cast<float>(length);
      break;
    case GlobalIdentityMode::MaxSeqLength:
      denominator = static_cast<float>(std::max(la, lb));
      break;
    case GlobalIdentityMode::MinSeqLength:
      denominator = static_cast<float>(std::min(la, lb));
      break;
    case GlobalIdentityMode::MaxLength: {
      // The longer length is cut to 32 bits and read as signed; for la = 5, lb = 7 and L = 9, D is
      // 9, and 6 matches give 1 - 6/9 ≈ 0.333.
      const auto longer = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::max(la, lb)));
      denominator = static_cast<float>(std::max(length, longer));
      break;
    }
  }
  return 1.0f - static_cast<float>(matches) / denominator;
}

float GlobalAligner::call(std::string_view a, std::string_view b) const {
  // a is passed first and b second, and the byte sizes of both feed the length-based denominators.
  const AlignmentStatistics stats = align_statistics(aligner_, a, b);
  return global_distance(identity_mode_, stats.matches, stats.length, a.size(), b.size());
}

}  // namespace kavrel
