/*
 * Checks the Tanimoto distance kernels against definitions written out here, comparing results as
 * raw float bits so signed zeros and last-bit rounding both count. Bit fingerprints use one minus
 * common set bits over the union count. Real fingerprints use one minus the dot product over the
 * two squared norms less that dot, each sum taken left to right from negative zero. Fixed tables
 * pin worked cases, then seeded random fingerprints drive every instruction-set path the CPU
 * offers, per pair, per packed row and per lane group, alongside the public call and row entry
 * points.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/molecules/tanimoto.hpp"
#include "utils/fault.hpp"
#include "utils/fingerprints.hpp"

namespace kavrel {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equality on the bit pattern tells -0.0f from 0.0f, which == treats as equal.
std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

BitFingerprint bits(std::vector<int> values) {
  // A plain bool array backs the span because std::vector<bool> packs its bits and has no
  // contiguous bool storage.
  std::unique_ptr<bool[]> flags(new bool[values.size()]);
  for (std::size_t i = 0; i < values.size(); ++i) flags[i] = values[i] != 0;
  return BitFingerprint::from_list(std::span<const bool>(flags.get(), values.size()));
}

BitFingerprint all_set(std::size_t n) { return bits(std::vector<int>(n, 1)); }

// The definitions written out position by position, independent of words.
float reference_bit(const BitFingerprint& a, const BitFingerprint& b) {
  // Each count runs over its own full length, but common bits only over the shorter one, so bits
  // past it enter only the denominator: all_set(64) against all_set(128) gives c 64, den 64 + 128
  // - 64 = 128, distance 0.5.
  std::uint32_t c = 0, ca = 0, cb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) ca += a.test(i);
  for (std::size_t i = 0; i < b.size(); ++i) cb += b.test(i);
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) c += a.test(i) && b.test(i);
  // den is zero only when neither side has a set bit, and the distance is then defined as 0.
  const std::uint32_t den = ca + cb - c;
  return den == 0 ? 0.0f : 1.0f - static_cast<float>(c) / static_cast<float>(den);
}

float sequential_sum_sq(const std::vector<float>& v) {
  // Starting at -0.0f leaves an empty sum at -0.0f; any element makes it +0.0f or more, since
  // -0.0f + 0.0f is +0.0f and squares are never negative.
  float s = -0.0f;
  for (const float x : v) s = s + x * x;
  return s;
}

float reference_real(const std::vector<float>& a, const std::vector<float>& b) {
  float dot = -0.0f;
  // Products run only over the common prefix; entries past the shorter vector still enter its
  // norm.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) dot = dot + a[i] * b[i];
  // The norms are added first and the dot subtracted after, the order the kernels must match bit
  // for bit.
  const float den = (sequential_sum_sq(a) + sequential_sum_sq(b)) - dot;
  // A zero denominator gives 0, so two empty or all-zero vectors are at distance 0.
  return den == 0.0f ? 0.0f : 1.0f - dot / den;
}

BitFingerprint random_bits(std::mt19937_64& rng, std::size_t n, double density) {
  std::bernoulli_distribution on(density);
  std::vector<int> v(n);
  for (int& x : v) x = on(rng) ? 1 : 0;
  return bits(v);
}

// Sparse values of mixed magnitude, so the summation order shows in the last bits.
std::vector<float> random_sparse(std::mt19937_64& rng, std::size_t n, double density) {
  std::bernoulli_distribution on(density);
  std::uniform_real_distribution<float> value(-3.0f, 7.0f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::vector<float> v(n, 0.0f);
  for (float& x : v) {
    if (on(rng)) x = std::ldexp(value(rng), exponent(rng));
  }
  return v;
}

// Each case is checked both ways round, so the distance must be symmetric. Worked: {1,0,1,1}
// against {1,1,1,0} has three set bits each and two in common, den 3 + 3 - 2 = 4, distance 1 - 2/4
// = 0.5.
TEST(Tanimoto, BitDistancesFollowTheCountFormula) {
  const struct {
    const char* name;
    BitFingerprint a, b;
    float expected;
  } cases[] = {
      {"two common of four", bits({1, 0, 1, 1}), bits({1, 1, 1, 0}), 0.5f},
      {"no set bits", bits({0, 0, 0}), bits({0, 0, 0}), 0.0f},
      {"both empty", bits({}), bits({}), 0.0f},
      {"identical", bits({0, 1, 1, 0, 1}), bits({0, 1, 1, 0, 1}), 0.0f},
      {"disjoint", bits({1, 1, 0, 0}), bits({0, 0, 1, 1}), 1.0f},
      {"one word against two", all_set(64), all_set(128), 0.5f},
      {"empty against set bits", bits({}), bits({1, 1}), 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bits_of(Tanimoto{}.call(c.a, c.b)), bits_of(c.expected));
    EXPECT_EQ(bits_of(Tanimoto{}.call(c.b, c.a)), bits_of(c.expected));
  }
}

// Worked: {1,1} against {2,2} has dot 4 and norms 2 and 8, den 6, distance 1 - 4/6; {1} against
// {-1} has dot -1, den 2 - (-1) = 3, distance 4/3, above 1. An infinity past the common part makes
// den infinite, so 1 - 1/inf is exactly 1.
TEST(Tanimoto, RealDistancesFollowTheDotFormula) {
  using V = std::vector<float>;
  const struct {
    const char* name;
    V a, b;
    float expected;
  } cases[] = {
      {"one of three", {1, 0, 1}, {0, 1, 1}, 0.6666666269302368f},
      {"proportional", {1, 1}, {2, 2}, 0.3333333134651184f},
      {"zero against non-zero", {0, 0}, {0, 3}, 1.0f},
      {"both empty", {}, {}, 0.0f},
      {"both zero", {0, -0.0f}, {-0.0f, 0}, 0.0f},
      {"negative value", {1}, {-1}, 1.3333334f},
      {"infinity beyond the common part", {1, kInf}, {1}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RealFingerprint a(c.a), b(c.b);
    EXPECT_EQ(bits_of(Tanimoto{}.call(a, b)), bits_of(c.expected));
    EXPECT_EQ(bits_of(Tanimoto{}.call(b, a)), bits_of(c.expected));
  }
}

// Only NaN-ness is checked, not which NaN bit pattern comes out.
TEST(Tanimoto, RealNonFiniteValuesGiveNaN) {
  using V = std::vector<float>;
  const std::pair<V, V> cases[] = {
      {{1, kNaN}, {1, 2}},        // NaN in the dot product
      {{1, 2, kNaN}, {1, 2}},     // NaN only in a norm
      {{kInf, 1}, {1, 1}},        // inf - inf in the denominator
      {{kInf, 1}, {0, 1}},        // inf * 0 in the dot product
      {{-kInf, 0}, {kInf, 0}},    // opposite infinities
  };
  for (const auto& [va, vb] : cases) {
    const RealFingerprint a(va), b(vb);
    EXPECT_TRUE(std::isnan(Tanimoto{}.call(a, b)));
    EXPECT_TRUE(std::isnan(Tanimoto{}.call(b, a)));
  }
}

TEST(BitFingerprint, CountsOnlyItsOwnBits) {
  // 70 bits need two 64-bit words, the second holding six of them.
  EXPECT_EQ(all_set(70).count(), 70u);
  EXPECT_EQ(all_set(70).size(), 70u);
  EXPECT_EQ(all_set(70).words().size(), 2u);
  // Stray bits past the length are cleared, so they can reach no count.
  const BitFingerprint fp({~std::uint64_t{0}, ~std::uint64_t{0}}, 65);
  // Only bit 0 of the second word lies inside 65 bits, so that word must read back as 1 and the
  // count as 64 + 1.
  EXPECT_EQ(fp.count(), 65u);
  EXPECT_EQ(fp.words()[1], 1u);
  // With stray bits cleared the two fingerprints are equal, so the distance is exactly +0.0f.
  EXPECT_EQ(bits_of(Tanimoto{}.call(fp, all_set(65))), bits_of(0.0f));
}

TEST(BitFingerprint, WordCountMustMatchTheLength) {
  // The word count must be the length rounded up to whole 64-bit words: 64 bits take one word, 1
  // bit takes one, 0 bits take none.
  EXPECT_THROW(BitFingerprint({0, 0}, 64), Fault);
  EXPECT_THROW(BitFingerprint({}, 1), Fault);
  EXPECT_NO_THROW(BitFingerprint({}, 0));
}

TEST(RealFingerprint, NormIsTheSequentialSumFromNegativeZero) {
  // Both a default and an empty fingerprint keep the -0.0f starting value.
  EXPECT_TRUE(std::signbit(RealFingerprint().norm_sq()));
  EXPECT_TRUE(std::signbit(RealFingerprint(std::vector<float>{}).norm_sq()));
  // 0.0f squared added to -0.0f gives +0.0f, so any element clears the sign.
  EXPECT_EQ(bits_of(RealFingerprint({0.0f, -0.0f}).norm_sq()), bits_of(0.0f));
  // 1 + 2^-24 + 2^-24 rounds back to 1 at every step; a pairwise sum would not.
  const float tiny = std::ldexp(1.0f, -12);
  EXPECT_EQ(RealFingerprint({1.0f, tiny, tiny}).norm_sq(), 1.0f);
  // tiny squared is 2^-24; adding the two small terms first gives 2^-23, exactly one ulp above 1,
  // so the reversed order keeps it.
  EXPECT_EQ(RealFingerprint({tiny, tiny, 1.0f}).norm_sq(), 1.0f + std::ldexp(1.0f, -23));
}

TEST(RealFingerprint, CachesNonZeroPositionsOnlyForFiniteValues) {
  const RealFingerprint fp({0.0f, 2.5f, -0.0f, -1.0f, 0.0f});
  // Signed zeros count as zero and are left out; kept entries hold position and value in ascending
  // position.
  ASSERT_TRUE(fp.has_nonzero_cache());
  ASSERT_EQ(fp.nonzeros().size(), 2u);
  EXPECT_EQ(fp.nonzeros()[0].index, 1u);
  EXPECT_EQ(fp.nonzeros()[0].value, 2.5f);
  EXPECT_EQ(fp.nonzeros()[1].index, 3u);
  EXPECT_EQ(fp.nonzeros()[1].value, -1.0f);
  // A single NaN or infinity drops the whole cache, leaving the nonzero list empty.
  for (const float bad : {kNaN, kInf, -kInf}) {
    const RealFingerprint with_bad({1.0f, bad});
    EXPECT_FALSE(with_bad.has_nonzero_cache());
    EXPECT_TRUE(with_bad.nonzeros().empty());
  }
}

// Every instruction-set variant this CPU runs, per pair and per row, against
// the position-by-position definition, across word boundaries and lengths.
TEST(Tanimoto, EveryBitPathMatchesTheDefinition) {
  // Lengths straddle the one-, two-, eight- and thirty-two-word boundaries, with 0 and 1 as
  // degenerate cases.
  const std::size_t lengths[] = {0, 1, 63, 64, 65, 127, 128, 129, 511, 512, 513, 2048};
  std::mt19937_64 rng(20240611);
  std::vector<BitFingerprint> fps;
  for (const std::size_t n : lengths) {
    // Three densities per length give 36 fingerprints, and every ordered pair is compared,
    // mismatched lengths included.
    for (const double density : {0.05, 0.5, 0.95}) fps.push_back(random_bits(rng, n, density));
  }
  for (const auto& path : tanimoto_detail::available_bit_paths()) {
    SCOPED_TRACE(path.name);
    for (const BitFingerprint& a : fps) {
      for (const BitFingerprint& b : fps) {
        ASSERT_EQ(bits_of(path.pair(a, b)), bits_of(reference_bit(a, b))) << a.size() << " vs " << b.size();
        const std::size_t common = std::min(a.words().size(), b.words().size());
        // The word-level entry sees only the common words; the full counts passed beside them
        // account for bits past the shorter fingerprint.
        ASSERT_EQ(bits_of(path.words(a.words().data(), b.words().data(), common, a.count(), b.count())),
                  bits_of(reference_bit(a, b)));
      }
    }
  }
  // The public call is checked as well, whichever path it dispatches to.
  for (const BitFingerprint& a : fps) {
    for (const BitFingerprint& b : fps) {
      ASSERT_EQ(bits_of(Tanimoto{}.call(a, b)), bits_of(reference_bit(a, b)));
    }
  }
}

TEST(Tanimoto, EveryBitRowPathMatchesTheDefinition) {
  std::mt19937_64 rng(77);
  for (const std::size_t n : {64, 129, 1000, 2048}) {
    SCOPED_TRACE(n);
    const std::size_t words = (n + 63) / 64;
    // Rounds each target's word count up to a multiple of 8: n 129 needs 3 words and gets stride
    // 8, n 1000 needs 16 and keeps 16.
    const std::size_t stride = (words + 7) / 8 * 8;
    // 21 targets: two full groups of eight and a tail; densities from empty to full.
    std::vector<BitFingerprint> targets;
    for (std::size_t t = 0; t < 21; ++t) targets.push_back(random_bits(rng, n, static_cast<double>(t) / 20));
    // Target t starts at word t * stride in one aligned block, the layout the row entry reads.
    AlignedWords packed(targets.size() * stride);
    std::vector<std::uint32_t> counts;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      std::copy(targets[t].words().begin(), targets[t].words().end(), packed.data() + t * stride);
      counts.push_back(targets[t].count());
    }
    // Queries: target 3 (density 0.15), the full target 20, an all-set row, and a random row not
    // among the targets.
    for (const BitFingerprint& a : {targets[3], targets[20], all_set(n), random_bits(rng, n, 0.3)}) {
      AlignedWords row(stride);
      std::copy(a.words().begin(), a.words().end(), row.data());
      for (const auto& path : tanimoto_detail::available_bit_paths()) {
        SCOPED_TRACE(path.name);
        std::vector<float> out(targets.size());
        // One call fills out with the distance from a to each of the 21 targets.
        path.row(row.data(), a.count(), packed.data(), counts.data(), stride, targets.size(), out.data());
        for (std::size_t t = 0; t < targets.size(); ++t) {
          ASSERT_EQ(bits_of(out[t]), bits_of(reference_bit(a, targets[t]))) << "target " << t;
        }
      }
    }
  }
}

// The sparse walk must add exactly what the dense sequential loop adds.
TEST(Tanimoto, RealPathsAreBitIdenticalToTheSequentialSum) {
  std::mt19937_64 rng(4242);
  std::vector<std::vector<float>> values;
  for (const std::size_t n : {0, 1, 7, 64, 300, 2048}) {
    // Six lengths at four densities; density 0 gives all-zero vectors and 1.0 dense ones.
    for (const double density : {0.0, 0.02, 0.3, 1.0}) values.push_back(random_sparse(rng, n, density));
  }
  // Signed zeros, subnormal products that underflow, and cancellation to zero.
  values.push_back({-0.0f, 0.0f, -0.0f, 1e-30f, -2.0f});
  values.push_back({0.0f, -0.0f, 0.0f, 1e-30f, 2.0f});
  values.push_back({1e-20f, 0.0f, 3.0f, -3.0f, 0.0f, 1e-20f});
  values.push_back({-1.0f, 0.0f, 1.0f});
  // Non-finite values: the kernel must fall back to the dense loop.
  values.push_back({0.0f, kInf, 1.0f, 0.0f});
  values.push_back({1.0f, 0.0f, -kInf, 2.0f});
  values.push_back({kNaN, 0.0f, 1.0f});
  // Negating the NaN flips its sign bit, so both NaN signs are covered.
  values.push_back({-kNaN, 0.0f, 1.0f});

  std::vector<RealFingerprint> fps;
  for (const auto& v : values) fps.emplace_back(v);
  for (std::size_t i = 0; i < fps.size(); ++i) {
    // The cached norm must equal the left-to-right sum bit for bit.
    ASSERT_EQ(bits_of(fps[i].norm_sq()), bits_of(sequential_sum_sq(values[i])));
    std::vector<float> row(fps.size());
    // One row call computes fps[i] against every fingerprint; each entry is checked like the
    // pairwise call.
    tanimoto_real_row(fps[i], fps, row.data());
    for (std::size_t j = 0; j < fps.size(); ++j) {
      const float expected = reference_real(values[i], values[j]);
      const float got = Tanimoto{}.call(fps[i], fps[j]);
      // A NaN reference accepts any NaN, since its bit pattern is not pinned.
      if (std::isnan(expected)) {
        ASSERT_TRUE(std::isnan(got)) << i << ", " << j;
        ASSERT_TRUE(std::isnan(row[j])) << i << ", " << j;
      } else {
        ASSERT_EQ(bits_of(got), bits_of(expected)) << i << ", " << j;
        ASSERT_EQ(bits_of(row[j]), bits_of(expected)) << i << ", " << j;
      }
    }
  }
}

// The lane form: each lane must add its own products in order, and entries
// past a shorter row must count as zero factors.
TEST(Tanimoto, RealLanesAreBitIdenticalToTheSequentialSum) {
  if (!tanimoto_real_lanes_supported()) GTEST_SKIP() << "no AVX2 or AVX-512 on this CPU";
  std::mt19937_64 rng(99);
  std::vector<std::vector<float>> targets;
  for (std::size_t l = 0; l < kRealLanes; ++l) {
    // Target l has length 50 + 20l; lane 3 has density 0, so its nonzero list is empty and only
    // padding fills its steps.
    targets.push_back(random_sparse(rng, 50 + 20 * l, l == 3 ? 0.0 : 0.1 + 0.05 * static_cast<double>(l % 4)));
  }
  std::size_t steps = 0;
  std::vector<RealFingerprint> fps;
  for (const auto& v : targets) {
    fps.emplace_back(v);
    // steps is the longest nonzero list, the number of interleaved rows.
    steps = std::max(steps, fps.back().nonzeros().size());
  }
  std::vector<std::uint32_t> index(steps * kRealLanes, 0);
  std::vector<float> value(steps * kRealLanes, 0.0f), norms;
  for (std::size_t l = 0; l < kRealLanes; ++l) {
    for (std::size_t s = 0; s < fps[l].nonzeros().size(); ++s) {
      // Step s of lane l sits at s * kRealLanes + l; lanes with fewer entries keep index 0 and
      // value 0 there, which adds a zero product.
      index[s * kRealLanes + l] = fps[l].nonzeros()[s].index;
      value[s * kRealLanes + l] = fps[l].nonzeros()[s].value;
    }
    norms.push_back(fps[l].norm_sq());
  }
  // Query lengths from 0 to 400 fall below, inside and beyond the target lengths, which start at
  // 50.
  for (const std::size_t n : {0, 1, 40, 120, 200, 400}) {
    const std::vector<float> a = random_sparse(rng, n, 0.3);
    for (const auto& path : tanimoto_detail::available_real_lane_paths()) {
      float out[kRealLanes];
      // Each path computes every lane against a in one call, from the interleaved arrays and
      // cached norms.
      path.lanes(RealFingerprint(a), index.data(), value.data(), steps, norms.data(), out);
      for (std::size_t l = 0; l < kRealLanes; ++l) {
        ASSERT_EQ(bits_of(out[l]), bits_of(reference_real(a, targets[l]))) << path.name << ", " << n << ", lane " << l;
      }
    }
  }
}

// Hashed Morgan radius-2 count fingerprints (2048 values) of aspirin,
// caffeine, ibuprofen, salicylic acid, ethanol and phenanthrene.
std::vector<float> morgan_counts(std::vector<std::pair<std::uint32_t, int>> entries) {
  std::vector<float> v(2048, 0.0f);
  // Every slot not listed stays 0.0f.
  for (const auto& [index, count] : entries) v[index] = static_cast<float>(count);
  return v;
}

TEST(Tanimoto, RealMorganCountsMatchTheSequentialSum) {
  const std::vector<std::vector<float>> molecules = {
      morgan_counts({{389, 1}, {456, 1}, {650, 2}, {695, 1}, {807, 3}, {909, 1}, {1017, 1},
                     {1035, 1}, {1047, 1}, {1057, 1}, {1088, 2}, {1199, 2}, {1380, 2}, {1410, 1},
                     {1447, 1}, {1468, 1}, {1616, 1}, {1729, 1}, {1750, 2}, {1775, 1}, {1873, 4},
                     {1917, 2}, {1970, 1}, {1991, 1}}),
      morgan_counts({{33, 1}, {314, 2}, {378, 1}, {400, 1}, {463, 1}, {504, 1}, {564, 2},
                     {650, 2}, {771, 1}, {932, 1}, {935, 3}, {1024, 1}, {1057, 3}, {1145, 3},
                     {1203, 1}, {1258, 1}, {1307, 1}, {1354, 1}, {1380, 4}, {1409, 1}, {1440, 1},
                     {1452, 1}, {1517, 1}, {1696, 1}, {1873, 1}}),
      morgan_counts({{1, 2}, {79, 1}, {80, 1}, {283, 3}, {310, 2}, {389, 1}, {650, 1}, {807, 2},
                     {854, 1}, {857, 1}, {900, 1}, {921, 1}, {955, 1}, {1057, 3}, {1146, 1},
                     {1257, 1}, {1365, 1}, {1380, 2}, {1750, 4}, {1754, 1}, {1844, 1}, {1847, 1},
                     {1853, 2}, {1873, 4}, {1917, 1}}),
      morgan_counts({{389, 1}, {456, 1}, {650, 1}, {807, 3}, {1047, 1}, {1088, 2}, {1199, 2},
                     {1211, 1}, {1380, 2}, {1447, 1}, {1519, 1}, {1602, 1}, {1607, 1}, {1750, 2},
                     {1831, 1}, {1873, 4}, {1917, 1}, {1991, 1}}),
      morgan_counts({{80, 1}, {222, 1}, {294, 1}, {807, 1}, {1057, 1}, {1410, 1}}),
      morgan_counts({{203, 2}, {641, 2}, {1087, 2}, {1088, 4}, {1104, 2}, {1199, 4}, {1357, 2},
                     {1380, 4}, {1573, 2}, {1750, 6}, {1855, 2}, {1873, 10}}),
  };
  std::vector<RealFingerprint> fps(molecules.begin(), molecules.end());
  // Aspirin against salicylic acid: dot 50, norms 65 and 53.
  EXPECT_EQ(bits_of(Tanimoto{}.call(fps[0], fps[3])), bits_of(1.0f - 50.0f / 68.0f));
  for (std::size_t i = 0; i < fps.size(); ++i) {
    std::vector<float> row(fps.size());
    tanimoto_real_row(fps[i], fps, row.data());
    for (std::size_t j = 0; j < fps.size(); ++j) {
      const float expected = reference_real(molecules[i], molecules[j]);
      EXPECT_EQ(bits_of(Tanimoto{}.call(fps[i], fps[j])), bits_of(expected));
      EXPECT_EQ(bits_of(row[j]), bits_of(expected));
    }
  }
}

}  // namespace
}  // namespace kavrel
