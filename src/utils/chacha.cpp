#include "utils/chacha.hpp"

namespace kavrel::chacha_detail {
namespace {

#define KAVREL_AVX512 __attribute__((target("avx512f")))

// Sixteen 32-bit lanes: one word of each of the 16 blocks.
using Lanes = std::uint32_t __attribute__((vector_size(64)));

template <int N>
KAVREL_AVX512 inline Lanes rotl(Lanes x) noexcept {
  return (x << N) | (x >> (32 - N));  // one rotate instruction with AVX-512
}

KAVREL_AVX512 inline void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) noexcept {
  a += b; d = rotl<16>(d ^ a);
  c += d; b = rotl<12>(b ^ c);
  a += b; d = rotl<8>(d ^ a);
  c += d; b = rotl<7>(b ^ c);
}

}  // namespace

bool has_avx512_blocks() noexcept {
  static const bool available = [] {
    __builtin_cpu_init();  // needed when this runs before libgcc's own constructor
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return available;
}

// Lane b of every vector is block b: the same input but for the counter,
// c + b with the carry into the high word.
KAVREL_AVX512 void chacha12_blocks_avx512(const ChaChaState& input, ChaChaBlocks& out) noexcept {
  static_assert(kChaChaBlocksPerRefill == 16, "one block per 32-bit lane of a 512-bit vector");
  Lanes in[16];
  for (int w = 0; w < 16; ++w) in[w] = Lanes{} + input[static_cast<std::size_t>(w)];
  const Lanes low = in[12] + Lanes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  in[13] -= reinterpret_cast<Lanes>(low < in[12]);  // a true comparison is all ones, -1
  in[12] = low;
  Lanes x[16];
  for (int w = 0; w < 16; ++w) x[w] = in[w];
  for (int round = 0; round < 12; round += 2) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (int w = 0; w < 16; ++w) {
    const Lanes word = x[w] + in[w];
    __builtin_memcpy(out.data() + w * kChaChaBlocksPerRefill, &word, sizeof word);
  }
}

#undef KAVREL_AVX512

}  // namespace kavrel::chacha_detail
