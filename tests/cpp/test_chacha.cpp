#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "utils/chacha.hpp"

namespace kavrel {
namespace {

// RFC 8439, section 2.3.2: key 00 01 .. 1f, block counter 1,
// nonce 00 00 00 09 00 00 00 4a 00 00 00 00.
TEST(ChaCha, BlockFunctionMatchesPublishedChaCha20Vector) {
  ChaChaState input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                       0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                       0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                       0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  const ChaChaState expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha_block<20>(input), expected);
}

// The generator computes its blocks 16 at a time (one per vector lane where
// the processor allows); its words must still be the blocks of its key in
// counter order, word by word, across refills.
TEST(ChaCha, GeneratorWordsAreTheBlocksOfItsKeyInCounterOrder) {
  const ChaCha12Rng::Key key = {1, 2, 3, 4, 0xfffffffe, 0x80000000, 7, 0x12345678};
  ChaCha12Rng rng(key);
  ChaChaState state = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 1, 2, 3, 4,
                       0xfffffffe, 0x80000000, 7, 0x12345678, 0, 0, 0, 0};
  for (int b = 0; b < 40; ++b, ++state[12]) {
    const ChaChaState block = chacha_block<12>(state);
    for (std::size_t w = 0; w < 16; ++w) ASSERT_EQ(rng.next_u32(), block[w]) << b << " " << w;
  }
}

// Block b of a batch has the counter c + b: a low word that wraps carries
// into the high word, in the vector path as in the plain one (20 rounds
// always take the plain path).
template <int Rounds>
void expect_batch_is_blocks_in_counter_order() {
  ChaChaState input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 9, 8, 7, 6,
                       5, 4, 3, 2, 0xfffffff6, 41, 0, 0};
  ChaChaBlocks batch{};
  chacha_blocks<Rounds>(input, batch);
  for (std::size_t b = 0; b < kChaChaBlocksPerRefill; ++b) {
    const ChaChaState block = chacha_block<Rounds>(input);
    for (std::size_t w = 0; w < 16; ++w) {
      ASSERT_EQ(batch[w * kChaChaBlocksPerRefill + b], block[w]) << Rounds << " " << b << " " << w;
    }
    if (++input[12] == 0) ++input[13];
  }
  EXPECT_EQ(input[13], 42u);  // the batch crossed the wrap
}

TEST(ChaCha, BatchedBlocksFollowTheCounterAcrossItsCarry) {
  expect_batch_is_blocks_in_counter_order<12>();
  expect_batch_is_blocks_in_counter_order<20>();
}

TEST(ChaCha, GeneratorStreamDependsOnSeedOnly) {
  auto draw = [](std::uint64_t seed) {
    ChaCha12Rng rng = ChaCha12Rng::from_seed(seed);
    std::vector<std::uint64_t> out;
    for (int i = 0; i < 40; ++i) out.push_back(rng.next_u64());  // crosses block boundaries
    return out;
  };
  EXPECT_EQ(draw(7), draw(7));
  EXPECT_NE(draw(7), draw(8));
  EXPECT_NE(draw(0), draw(1));
}

TEST(ChaCha, SixtyFourBitValuesAreTwoWordsLowFirst) {
  ChaCha12Rng words = ChaCha12Rng::from_seed(3);
  ChaCha12Rng wide = ChaCha12Rng::from_seed(3);
  for (int i = 0; i < 20; ++i) {
    const std::uint64_t low = words.next_u32();
    const std::uint64_t high = words.next_u32();
    EXPECT_EQ(wide.next_u64(), low | (high << 32));
  }
}

TEST(ChaCha, BoundedDrawsStayInRange) {
  ChaCha12Rng rng = ChaCha12Rng::from_seed(11);
  for (const std::uint64_t bound : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{7},
                                    std::uint64_t{1} << 32, (std::uint64_t{1} << 63) + 1,
                                    ~std::uint64_t{0}}) {
    for (int i = 0; i < 1000; ++i) EXPECT_LT(rng.below(bound), bound) << bound;
  }
}

// For the bound 3 * 2^62 a plain multiply-shift maps two inputs onto every
// multiple of 3 and one onto the others, so half of its results would be
// multiples of 3; an unbiased draw gives a third.
TEST(ChaCha, BoundedDrawsAreUnbiased) {
  ChaCha12Rng rng = ChaCha12Rng::from_seed(2024);
  const std::uint64_t bound = std::uint64_t{3} << 62;
  const int draws = 30000;
  int multiples_of_three = 0;
  for (int i = 0; i < draws; ++i) multiples_of_three += rng.below(bound) % 3 == 0;
  EXPECT_NEAR(static_cast<double>(multiples_of_three) / draws, 1.0 / 3.0, 0.02);
}

TEST(ChaCha, EntropyKeysDifferBetweenGenerators) {
  ChaCha12Rng a = ChaCha12Rng::from_entropy();
  ChaCha12Rng b = ChaCha12Rng::from_entropy();
  std::vector<std::uint64_t> from_a, from_b;
  for (int i = 0; i < 4; ++i) {
    from_a.push_back(a.next_u64());
    from_b.push_back(b.next_u64());
  }
  EXPECT_NE(from_a, from_b);
}

TEST(ChaCha, UnitDrawsAreMultiplesOfTwoToMinus53InUnitInterval) {
  ChaCha12Rng rng = ChaCha12Rng::from_seed(5);
  for (int i = 0; i < 10000; ++i) {
    const double u = rng.next_unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    EXPECT_EQ(u * 0x1.0p53, static_cast<double>(static_cast<std::uint64_t>(u * 0x1.0p53)));
  }
}

// Each of the 24 orders of four items should come up about 1/24 of the time;
// a shuffle that favoured some positions (swapping with any index instead
// of an earlier one, say) is far outside this band.
TEST(ChaCha, ShuffleGivesEveryOrderEquallyOften) {
  ChaCha12Rng rng = ChaCha12Rng::from_seed(99);
  std::map<std::array<int, 4>, int> counts;
  const int draws = 48000;
  for (int i = 0; i < draws; ++i) {
    std::array<int, 4> items = {0, 1, 2, 3};
    shuffle(std::span<int>(items), rng);
    ++counts[items];
  }
  ASSERT_EQ(counts.size(), 24u);
  for (const auto& [order, count] : counts) EXPECT_NEAR(count, draws / 24, 200);
  std::array<int, 1> one = {7};
  shuffle(std::span<int>(one), rng);
  EXPECT_EQ(one[0], 7);
}

}  // namespace
}  // namespace kavrel
