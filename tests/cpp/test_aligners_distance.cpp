// The f32 identity arithmetic of both protein kernels, fed with statistics
// (m, L) and byte lengths (la, lb) directly.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "kernels/proteins/parasail/global.hpp"
#include "kernels/proteins/parasail/local.hpp"

namespace kavrel {
namespace {

struct GlobalCase {
  std::int32_t m, L;
  std::uint64_t la, lb;
  GlobalIdentityMode mode;
  float expected;
};

TEST(AlignerDistance, GlobalIdentityPerMode) {
  using enum GlobalIdentityMode;
  const GlobalCase cases[] = {
      {8, 10, 8, 10, AlignmentLength, 0.19999998807907104f},
      {8, 10, 8, 10, MaxSeqLength, 0.19999998807907104f},
      {8, 10, 8, 10, MinSeqLength, 0.0f},
      {8, 10, 8, 10, MaxLength, 0.19999998807907104f},
      // Identical sequences aligned end to end.
      {7, 7, 7, 7, AlignmentLength, 0.0f},
      {7, 7, 7, 7, MaxSeqLength, 0.0f},
      {7, 7, 7, 7, MinSeqLength, 0.0f},
      {7, 7, 7, 7, MaxLength, 0.0f},
      // MaxLength takes the longer sequence when L is shorter than it.
      {5, 6, 8, 7, MaxLength, 0.375f},
      {5, 6, 7, 8, MaxLength, 0.375f},
      // ...and L when the alignment is longer than both sequences.
      {5, 10, 8, 7, MaxLength, 0.5f},
      // Lengths are taken unsigned before the min/max.
      {3, 9, 4, 9, MinSeqLength, 0.25f},
      {3, 9, 4, 9, MaxSeqLength, 1.0f - 3.0f / 9.0f},
  };
  for (const GlobalCase& c : cases) {
    EXPECT_EQ(global_distance(c.mode, c.m, c.L, c.la, c.lb), c.expected)
        << "mode " << static_cast<int>(c.mode) << " m=" << c.m << " L=" << c.L << " la=" << c.la
        << " lb=" << c.lb;
  }
}

struct LocalCase {
  std::int32_t m, L;
  std::uint64_t la, lb;
  float c;
  CoverageMode cov;
  LocalIdentityMode identity;
  float expected;  // NaN means "expect NaN"
};

TEST(AlignerDistance, LocalCoverageAndIdentity) {
  using C = CoverageMode;
  using I = LocalIdentityMode;
  const float nan = std::nanf("");
  const LocalCase cases[] = {
      // b (7 bytes) found whole inside a (11 bytes).
      {7, 7, 11, 7, 0.8f, C::BothQueryTarget, I::AlignmentLength, kUncoveredDistance},
      {7, 7, 11, 7, 0.8f, C::Target, I::AlignmentLength, kUncoveredDistance},
      {7, 7, 11, 7, 0.8f, C::Query, I::AlignmentLength, 0.0f},
      {7, 7, 11, 7, 0.8f, C::Query, I::MinSeqLength, 0.0f},
      {7, 7, 11, 7, 0.8f, C::LengthRatio, I::AlignmentLength, kUncoveredDistance},
      {7, 7, 11, 7, 0.8f, C::ShorterSeq, I::AlignmentLength, 0.0f},
      // The same pair with a and b swapped: Target and Query trade places.
      {7, 7, 7, 11, 0.8f, C::BothQueryTarget, I::AlignmentLength, kUncoveredDistance},
      {7, 7, 7, 11, 0.8f, C::Target, I::AlignmentLength, 0.0f},
      {7, 7, 7, 11, 0.8f, C::Query, I::AlignmentLength, kUncoveredDistance},
      {7, 7, 7, 11, 0.8f, C::LengthRatio, I::AlignmentLength, kUncoveredDistance},
      {7, 7, 7, 11, 0.8f, C::ShorterSeq, I::AlignmentLength, 0.0f},
      // A ratio equal to c passes (8/10 and 0.8 are the same f32).
      {6, 8, 10, 10, 0.8f, C::BothQueryTarget, I::AlignmentLength, 0.25f},
      {6, 8, 10, 10, 0.8f, C::BothQueryTarget, I::MinSeqLength, 1.0f - 6.0f / 10.0f},
      {6, 8, 10, 10, 0.8f, C::LengthRatio, I::AlignmentLength, 0.25f},
      // c = 0 lets L = 0 through; 0/0 is NaN under AlignmentLength.
      {0, 0, 10, 12, 0.0f, C::BothQueryTarget, I::AlignmentLength, nan},
      {0, 0, 10, 12, 0.0f, C::BothQueryTarget, I::MinSeqLength, 1.0f},
      // c = 1 with Target passes only when L >= la.
      {9, 10, 10, 30, 1.0f, C::Target, I::AlignmentLength, 0.100000024f},
      {9, 9, 10, 30, 1.0f, C::Target, I::AlignmentLength, kUncoveredDistance},
      {9, 11, 10, 30, 1.0f, C::Target, I::MinSeqLength, 0.100000024f},
  };
  for (const LocalCase& c : cases) {
    const float d = local_distance(c.identity, c.cov, c.c, c.m, c.L, c.la, c.lb);
    const auto describe = [&] {
      return testing::Message() << "cov " << static_cast<int>(c.cov) << " identity "
                                << static_cast<int>(c.identity) << " m=" << c.m << " L=" << c.L
                                << " la=" << c.la << " lb=" << c.lb << " c=" << c.c;
    };
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(d)) << describe() << " gave " << d;
    } else {
      EXPECT_EQ(d, c.expected) << describe();
    }
  }
}

}  // namespace
}  // namespace kavrel
