// The project's one ChaCha implementation: the block function for any even
// round count, and a random generator over its keystream.
//
// ChaChaRng owns a 16-word input state (constants, 256-bit key, 64-bit block
// counter in words 12-13, stream id 0 in words 14-15) and a buffer of output
// blocks, computed 16 at a time. Its stream depends on the key alone, so a
// seed gives the same numbers on every run and machine. Not thread-safe: one
// generator per thread.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "utils/entropy.hpp"

namespace kavrel {

using ChaChaState = std::array<std::uint32_t, 16>;

namespace chacha_detail {

inline constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865u, 0x3320646eu, 0x79622d32u,
                                                        0x6b206574u};  // "expand 32-byte k"

inline void quarter_round(ChaChaState& x, int a, int b, int c, int d) noexcept {
  x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 7);
}

// SplitMix64 step: spreads a 64-bit seed over the key so that nearby seeds
// give unrelated keys.
inline std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace chacha_detail

/// ChaCha block function: `Rounds` rounds (column then diagonal, in pairs)
/// over `input`, then the input added word by word.
template <int Rounds>
  requires(Rounds > 0 && Rounds % 2 == 0)
ChaChaState chacha_block(const ChaChaState& input) noexcept {
  using chacha_detail::quarter_round;
  ChaChaState x = input;
  for (int round = 0; round < Rounds; round += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += input[i];
  return x;
}

/// Blocks the generator computes at a time.
inline constexpr std::size_t kChaChaBlocksPerRefill = 16;

/// The output of kChaChaBlocksPerRefill consecutive blocks, word-major: word w
/// of block b is at [w * kChaChaBlocksPerRefill + b].
using ChaChaBlocks = std::array<std::uint32_t, 16 * kChaChaBlocksPerRefill>;

namespace chacha_detail {

/// ChaCha12 blocks with AVX-512, one block per vector lane (chacha.cpp).
bool has_avx512_blocks() noexcept;
void chacha12_blocks_avx512(const ChaChaState& input, ChaChaBlocks& out) noexcept;

}  // namespace chacha_detail

/// The blocks of `input` at the block counters (words 12-13, low word
/// first) c, c + 1, ..., c + kChaChaBlocksPerRefill - 1, where c is the
/// counter of `input`. The blocks are independent of each other, so with
/// AVX-512 one instruction works on one word of every block.
template <int Rounds>
void chacha_blocks(const ChaChaState& input, ChaChaBlocks& out) noexcept {
  if constexpr (Rounds == 12) {
    if (chacha_detail::has_avx512_blocks()) return chacha_detail::chacha12_blocks_avx512(input, out);
  }
  ChaChaState at = input;
  for (std::size_t b = 0; b < kChaChaBlocksPerRefill; ++b) {
    const ChaChaState block = chacha_block<Rounds>(at);
    for (std::size_t w = 0; w < 16; ++w) out[w * kChaChaBlocksPerRefill + b] = block[w];
    if (++at[12] == 0) ++at[13];
  }
}

/// Random numbers from the ChaCha keystream: 32-bit words in stream order; a
/// 64-bit value is two consecutive words, the first as its low half.
template <int Rounds>
class ChaChaRng {
 public:
  using Key = std::array<std::uint32_t, 8>;

  explicit ChaChaRng(const Key& key) noexcept {
    for (std::size_t i = 0; i < 4; ++i) state_[i] = chacha_detail::kSigma[i];
    for (std::size_t i = 0; i < 8; ++i) state_[4 + i] = key[i];
  }

  /// Key words from SplitMix64 over `seed`, each 64-bit output split low
  /// half first.
  static ChaChaRng from_seed(std::uint64_t seed) noexcept {
    Key key{};
    for (std::size_t i = 0; i < key.size(); i += 2) {
      const std::uint64_t word = chacha_detail::splitmix64(seed);
      key[i] = static_cast<std::uint32_t>(word);
      key[i + 1] = static_cast<std::uint32_t>(word >> 32);
    }
    return ChaChaRng(key);
  }

  /// Key words from the operating system's entropy source: a stream that
  /// differs from run to run.
  static ChaChaRng from_entropy() {
    Key key{};
    fill_from_entropy(key);
    return ChaChaRng(key);
  }

  std::uint32_t next_u32() noexcept {
    if (used_ == blocks_.size()) refill();
    const std::size_t k = used_++;  // word k % 16 of block k / 16
    return blocks_[k % 16 * kChaChaBlocksPerRefill + k / 16];
  }

  std::uint64_t next_u64() noexcept {
    const std::uint64_t low = next_u32();
    return low | (std::uint64_t{next_u32()} << 32);
  }

  /// Uniform integer in [0, bound); bound must be positive. Multiply-shift
  /// with rejection of the few products that would favour some results, so
  /// every value is exactly equally likely.
  std::uint64_t below(std::uint64_t bound) noexcept {
    using Wide = unsigned __int128;
    Wide product = Wide{next_u64()} * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
      const std::uint64_t threshold = (0 - bound) % bound;  // 2^64 mod bound
      while (low < threshold) {
        product = Wide{next_u64()} * bound;
        low = static_cast<std::uint64_t>(product);
      }
    }
    return static_cast<std::uint64_t>(product >> 64);
  }

  /// Uniform double in [0, 1): the top 53 bits of a 64-bit value, so every
  /// result is a multiple of 2^-53.
  double next_unit() noexcept { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

 private:
  void refill() noexcept {
    chacha_blocks<Rounds>(state_, blocks_);
    const std::uint32_t low = state_[12];
    state_[12] += kChaChaBlocksPerRefill;
    if (state_[12] < low) ++state_[13];
    used_ = 0;
  }

  ChaChaState state_{};
  ChaChaBlocks blocks_{};
  std::size_t used_ = blocks_.size();
};

/// Puts `items` into a uniformly random order (Fisher-Yates from the back);
/// draws nothing for fewer than two items.
template <class T, int Rounds>
void shuffle(std::span<T> items, ChaChaRng<Rounds>& rng) noexcept {
  for (std::size_t i = items.size(); i > 1; --i) {
    const std::size_t j = static_cast<std::size_t>(rng.below(i));
    std::swap(items[i - 1], items[j]);
  }
}

/// The generator of the dataset partition and of community detection.
using ChaCha12Rng = ChaChaRng<12>;

}  // namespace kavrel
