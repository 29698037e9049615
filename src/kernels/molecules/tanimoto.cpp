#include "kernels/molecules/tanimoto.hpp"

// g++ 12's AVX-512 headers build some results from an undefined vector and
// warn about it at every inlined use (fixed in later releases).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>

namespace kavrel {

namespace {

using Nonzero = RealFingerprint::Nonzero;

// ---------------------------------------------------------------------------
// Bit kernel: popcount(a AND b) over words, one variant per instruction set.
// The portable body is compiled again inside target-specific wrappers, where
// std::popcount becomes the POPCNT instruction.

inline std::uint32_t and_count_words(const std::uint64_t* a, const std::uint64_t* b,
                                     std::size_t words) noexcept {
  std::uint32_t c = 0;
  for (std::size_t k = 0; k < words; ++k) c += static_cast<std::uint32_t>(std::popcount(a[k] & b[k]));
  return c;
}

inline void bit_row_pairwise(const std::uint64_t* a, std::uint32_t count_a, const std::uint64_t* b,
                             const std::uint32_t* counts_b, std::size_t stride, std::size_t n,
                             float* out) noexcept {
  for (std::size_t t = 0; t < n; ++t) {
    out[t] = tanimoto_from_counts(and_count_words(a, b + t * stride, stride), count_a, counts_b[t]);
  }
}

// Each variant's pair function is its words function on the records' common
// words, in the same target so that the call is inlined.
inline float bit_words_generic(const std::uint64_t* a, const std::uint64_t* b, std::size_t words,
                               std::uint32_t count_a, std::uint32_t count_b) noexcept {
  return tanimoto_from_counts(and_count_words(a, b, words), count_a, count_b);
}

inline std::size_t common_words(const BitFingerprint& a, const BitFingerprint& b) noexcept {
  return std::min(a.words().size(), b.words().size());
}

float bit_words_portable(const std::uint64_t* a, const std::uint64_t* b, std::size_t words,
                         std::uint32_t count_a, std::uint32_t count_b) noexcept {
  return bit_words_generic(a, b, words, count_a, count_b);
}

float bit_pair_portable(const BitFingerprint& a, const BitFingerprint& b) noexcept {
  return bit_words_generic(a.words().data(), b.words().data(), common_words(a, b), a.count(), b.count());
}

void bit_row_portable(const std::uint64_t* a, std::uint32_t count_a, const std::uint64_t* b,
                      const std::uint32_t* counts_b, std::size_t stride, std::size_t n, float* out) {
  bit_row_pairwise(a, count_a, b, counts_b, stride, n, out);
}

__attribute__((target("popcnt"))) float bit_words_popcnt(const std::uint64_t* a, const std::uint64_t* b,
                                                          std::size_t words, std::uint32_t count_a,
                                                          std::uint32_t count_b) noexcept {
  return bit_words_generic(a, b, words, count_a, count_b);
}

__attribute__((target("popcnt"))) float bit_pair_popcnt(const BitFingerprint& a,
                                                         const BitFingerprint& b) noexcept {
  return bit_words_generic(a.words().data(), b.words().data(), common_words(a, b), a.count(), b.count());
}

__attribute__((target("popcnt"))) void bit_row_popcnt(const std::uint64_t* a, std::uint32_t count_a,
                                                      const std::uint64_t* b,
                                                      const std::uint32_t* counts_b,
                                                      std::size_t stride, std::size_t n, float* out) {
  bit_row_pairwise(a, count_a, b, counts_b, stride, n, out);
}

#define KAVREL_AVX512 __attribute__((target("avx512f,avx512vl,avx512vpopcntdq")))

KAVREL_AVX512 inline __m512i and_popcount(__m512i a, __m512i b) {
  return _mm512_popcnt_epi64(_mm512_and_si512(a, b));
}

KAVREL_AVX512 inline std::uint32_t and_count_avx512(const std::uint64_t* a, const std::uint64_t* b,
                                                    std::size_t words) {
  // Two independent sums per 16 words keep the adds off the critical path.
  __m512i s0 = _mm512_setzero_si512(), s1 = _mm512_setzero_si512();
  std::size_t k = 0;
  for (; k + 16 <= words; k += 16) {
    s0 = _mm512_add_epi64(s0, and_popcount(_mm512_loadu_si512(a + k), _mm512_loadu_si512(b + k)));
    s1 = _mm512_add_epi64(s1, and_popcount(_mm512_loadu_si512(a + k + 8), _mm512_loadu_si512(b + k + 8)));
  }
  if (k + 8 <= words) {
    s0 = _mm512_add_epi64(s0, and_popcount(_mm512_loadu_si512(a + k), _mm512_loadu_si512(b + k)));
    k += 8;
  }
  if (k < words) {
    // Masked loads never touch the words past the end.
    const auto mask = static_cast<__mmask8>((1U << (words - k)) - 1);
    s1 = _mm512_add_epi64(s1, and_popcount(_mm512_maskz_loadu_epi64(mask, a + k),
                                           _mm512_maskz_loadu_epi64(mask, b + k)));
  }
  // Truncation to 32 bits matches summing the counts in u32.
  return static_cast<std::uint32_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(s0, s1)));
}

// The common 2048-bit case unrolled: four independent blocks, one sum.
KAVREL_AVX512 inline std::uint32_t and_count_avx512_32(const std::uint64_t* a, const std::uint64_t* b) {
  const __m512i s01 = _mm512_add_epi64(and_popcount(_mm512_loadu_si512(a), _mm512_loadu_si512(b)),
                                       and_popcount(_mm512_loadu_si512(a + 8), _mm512_loadu_si512(b + 8)));
  const __m512i s23 = _mm512_add_epi64(and_popcount(_mm512_loadu_si512(a + 16), _mm512_loadu_si512(b + 16)),
                                       and_popcount(_mm512_loadu_si512(a + 24), _mm512_loadu_si512(b + 24)));
  return static_cast<std::uint32_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(s01, s23)));
}

KAVREL_AVX512 inline float bit_words_avx512_inline(const std::uint64_t* wa, const std::uint64_t* wb,
                                                   std::size_t words, std::uint32_t count_a,
                                                   std::uint32_t count_b) noexcept {
  const std::uint32_t c = words == 32 ? and_count_avx512_32(wa, wb) : and_count_avx512(wa, wb, words);
  return tanimoto_from_counts(c, count_a, count_b);
}

KAVREL_AVX512 float bit_words_avx512(const std::uint64_t* wa, const std::uint64_t* wb, std::size_t words,
                                     std::uint32_t count_a, std::uint32_t count_b) noexcept {
  return bit_words_avx512_inline(wa, wb, words, count_a, count_b);
}

KAVREL_AVX512 float bit_pair_avx512(const BitFingerprint& a, const BitFingerprint& b) noexcept {
  return bit_words_avx512_inline(a.words().data(), b.words().data(), common_words(a, b), a.count(), b.count());
}

KAVREL_AVX512 inline __m512i pair_add(__m512i x, __m512i y) {
  return _mm512_add_epi64(_mm512_unpacklo_epi64(x, y), _mm512_unpackhi_epi64(x, y));
}

// Eight vectors of eight partial sums -> one vector of the eight totals.
KAVREL_AVX512 inline __m512i sum_lanes8(const __m512i* s) {
  const __m512i t01 = pair_add(s[0], s[1]);
  const __m512i t23 = pair_add(s[2], s[3]);
  const __m512i t45 = pair_add(s[4], s[5]);
  const __m512i t67 = pair_add(s[6], s[7]);
  const __m512i u03 = _mm512_add_epi64(_mm512_shuffle_i64x2(t01, t23, _MM_SHUFFLE(2, 0, 2, 0)),
                                       _mm512_shuffle_i64x2(t01, t23, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m512i u47 = _mm512_add_epi64(_mm512_shuffle_i64x2(t45, t67, _MM_SHUFFLE(2, 0, 2, 0)),
                                       _mm512_shuffle_i64x2(t45, t67, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm512_add_epi64(_mm512_shuffle_i64x2(u03, u47, _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm512_shuffle_i64x2(u03, u47, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Eight pairs per step: eight common counts, then tanimoto_from_counts on
// eight lanes (u32 union, unsigned-to-f32 conversion, f32 division and
// subtraction, each correctly rounded, so the lanes match the scalar form).
KAVREL_AVX512 void bit_row_avx512(const std::uint64_t* a, std::uint32_t count_a,
                                  const std::uint64_t* b, const std::uint32_t* counts_b,
                                  std::size_t stride, std::size_t n, float* out) {
  const __m256i va = _mm256_set1_epi32(static_cast<int>(count_a));
  const __m256 one = _mm256_set1_ps(1.0f);
  std::size_t t = 0;
  for (; t + 8 <= n; t += 8) {
    const std::uint64_t* bt = b + t * stride;
    __m512i s[8];
    for (__m512i& lane : s) lane = _mm512_setzero_si512();
    for (std::size_t k = 0; k < stride; k += 8) {
      const __m512i ak = _mm512_load_si512(a + k);
      for (std::size_t l = 0; l < 8; ++l) {
        s[l] = _mm512_add_epi64(s[l], and_popcount(ak, _mm512_load_si512(bt + l * stride + k)));
      }
    }
    const __m256i c = _mm512_cvtepi64_epi32(sum_lanes8(s));
    const __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts_b + t));
    const __m256i den = _mm256_sub_epi32(_mm256_add_epi32(va, cb), c);
    const __m256 q = _mm256_div_ps(_mm256_cvtepu32_ps(c), _mm256_cvtepu32_ps(den));
    const __mmask8 empty_union = _mm256_cmpeq_epi32_mask(den, _mm256_setzero_si256());
    _mm256_storeu_ps(out + t, _mm256_maskz_sub_ps(static_cast<__mmask8>(~empty_union), one, q));
  }
  for (; t < n; ++t) {
    out[t] = tanimoto_from_counts(and_count_avx512(a, b + t * stride, stride), count_a, counts_b[t]);
  }
}

// Sixteen targets per vector, each lane adding its own products in index
// order: the sums are exactly the sequential ones. Indices at or beyond
// a's length are masked to a zero factor, like the padding. Gather indices
// are signed, so the caller keeps every index below 2^31.
__attribute__((target("avx512f"))) void real_lanes_avx512(const RealFingerprint& a,
                                                          const std::uint32_t* index, const float* value,
                                                          std::size_t steps, const float* norm_sq_b,
                                                          float* out) {
  const float* dense = a.values().data();
  const __m512i limit = _mm512_set1_epi32(static_cast<int>(std::min<std::size_t>(a.size(), INT32_MAX)));
  __m512 dot = _mm512_set1_ps(-0.0f);
  for (std::size_t s = 0; s < steps; ++s) {
    const __m512i idx = _mm512_loadu_si512(index + s * kRealLanes);
    const __mmask16 inside = _mm512_cmplt_epu32_mask(idx, limit);
    const __m512 av = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), inside, idx, dense, 4);
    dot = _mm512_add_ps(dot, _mm512_mul_ps(av, _mm512_loadu_ps(value + s * kRealLanes)));
  }
  const __m512 den = _mm512_sub_ps(_mm512_add_ps(_mm512_set1_ps(a.norm_sq()), _mm512_loadu_ps(norm_sq_b)), dot);
  const __mmask16 nonzero = _mm512_cmp_ps_mask(den, _mm512_setzero_ps(), _CMP_NEQ_UQ);  // NaN counts
  _mm512_storeu_ps(out, _mm512_maskz_sub_ps(nonzero, _mm512_set1_ps(1.0f), _mm512_div_ps(dot, den)));
}

#undef KAVREL_AVX512

#define KAVREL_AVX2 __attribute__((target("avx2")))

KAVREL_AVX2 inline __m256 real_lanes8_finish(__m256 dot, __m256 norm_a, const float* norm_sq_b) {
  const __m256 den = _mm256_sub_ps(_mm256_add_ps(norm_a, _mm256_loadu_ps(norm_sq_b)), dot);
  const __m256 nonzero = _mm256_cmp_ps(den, _mm256_setzero_ps(), _CMP_NEQ_UQ);  // NaN counts
  return _mm256_and_ps(nonzero, _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_div_ps(dot, den)));
}

// The same sums with 256-bit vectors: lanes 0-7 and 8-15 as two chains.
KAVREL_AVX2 void real_lanes_avx2(const RealFingerprint& a, const std::uint32_t* index, const float* value,
                                 std::size_t steps, const float* norm_sq_b, float* out) {
  const float* dense = a.values().data();
  const __m256i limit = _mm256_set1_epi32(static_cast<int>(std::min<std::size_t>(a.size(), INT32_MAX)));
  __m256 lo = _mm256_set1_ps(-0.0f), hi = lo;
  for (std::size_t s = 0; s < steps; ++s) {
    const std::uint32_t* is = index + s * kRealLanes;
    const float* vs = value + s * kRealLanes;
    const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(is));
    const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(is + 8));
    const __m256 m0 = _mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, i0));
    const __m256 m1 = _mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, i1));
    const __m256 a0 = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), dense, i0, m0, 4);
    const __m256 a1 = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), dense, i1, m1, 4);
    lo = _mm256_add_ps(lo, _mm256_mul_ps(a0, _mm256_loadu_ps(vs)));
    hi = _mm256_add_ps(hi, _mm256_mul_ps(a1, _mm256_loadu_ps(vs + 8)));
  }
  const __m256 norm_a = _mm256_set1_ps(a.norm_sq());
  _mm256_storeu_ps(out, real_lanes8_finish(lo, norm_a, norm_sq_b));
  _mm256_storeu_ps(out + 8, real_lanes8_finish(hi, norm_a, norm_sq_b + 8));
}

#undef KAVREL_AVX2

struct BitPathTable {
  std::array<tanimoto_detail::BitPath, 3> paths{};
  std::size_t available = 0;
};

BitPathTable detect_bit_paths() {
  __builtin_cpu_init();  // needed when this runs before libgcc's own constructor
  BitPathTable table;
  auto add = [&](tanimoto_detail::BitPath path) { table.paths[table.available++] = path; };
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vpopcntdq")) {
    add({"avx512", bit_pair_avx512, bit_words_avx512, bit_row_avx512});
  }
  if (__builtin_cpu_supports("popcnt")) add({"popcnt", bit_pair_popcnt, bit_words_popcnt, bit_row_popcnt});
  add({"portable", bit_pair_portable, bit_words_portable, bit_row_portable});
  return table;
}

struct RealLaneTable {
  std::array<tanimoto_detail::RealLanePath, 2> paths{};
  std::size_t available = 0;
};

RealLaneTable detect_real_lane_paths() {
  __builtin_cpu_init();
  RealLaneTable table;
  if (__builtin_cpu_supports("avx512f")) table.paths[table.available++] = {"avx512", real_lanes_avx512};
  if (__builtin_cpu_supports("avx2")) table.paths[table.available++] = {"avx2", real_lanes_avx2};
  return table;
}

// Resolved once at load time; every call goes straight to the chosen variant.
const BitPathTable kBitPaths = detect_bit_paths();
const RealLaneTable kRealLaneTable = detect_real_lane_paths();
const tanimoto_detail::RealLanePath& kRealLanePath = kRealLaneTable.paths[0];
const tanimoto_detail::BitPath& kBit = kBitPaths.paths[0];

}  // namespace

namespace tanimoto_detail {
// Constant-initialised to the portable variant, so a call made while other
// files are still being initialised is already correct; switched once, at
// load time, to the best variant and never written again.
BitPairFn active_bit_pair = bit_pair_portable;
BitWordsFn active_bit_words = bit_words_portable;
}  // namespace tanimoto_detail

namespace {

const bool kBitPairSelected = (tanimoto_detail::active_bit_pair = kBit.pair,
                               tanimoto_detail::active_bit_words = kBit.words, true);

// ---------------------------------------------------------------------------
// Real kernel. The sum is sequential in index order. When both records hold
// only finite values, walking the non-zero positions of one of them (reading
// the other's dense values) adds exactly the same non-zero terms in the same
// order; the skipped terms are +-0 and can at most flip the sign of a zero
// sum, which tanimoto_from_dot maps to the same distance.

float dense_dot(std::span<const float> a, std::span<const float> b) noexcept {
  const std::size_t k = std::min(a.size(), b.size());
  float dot = -0.0f;
  for (std::size_t i = 0; i < k; ++i) dot = dot + a[i] * b[i];
  return dot;
}

/// The cached non-zeros of `sparse` at positions below `limit`.
std::span<const Nonzero> nonzeros_below(const RealFingerprint& sparse, std::size_t limit) noexcept {
  const std::span<const Nonzero> nz = sparse.nonzeros();
  if (sparse.size() <= limit) return nz;
  const auto end = std::lower_bound(nz.begin(), nz.end(), limit,
                                    [](const Nonzero& e, std::size_t v) { return e.index < v; });
  return nz.first(static_cast<std::size_t>(end - nz.begin()));
}

float sparse_dot(const float* dense, std::span<const Nonzero> nz) noexcept {
  float dot = -0.0f;
  for (const Nonzero& e : nz) dot = dot + dense[e.index] * e.value;
  return dot;
}

// Walks b's non-zeros and reads a's dense values: callers pass the item they
// hold on to (the row, the query) as a, so the scattered reads hit a's values
// while b is streamed once through its compact list.
float real_pair(const RealFingerprint& a, const RealFingerprint& b) noexcept {
  const float dot = a.has_nonzero_cache() && b.has_nonzero_cache()
                        ? sparse_dot(a.values().data(), nonzeros_below(b, a.size()))
                        : dense_dot(a.values(), b.values());
  return tanimoto_from_dot(dot, a.norm_sq(), b.norm_sq());
}

// Four pairs sharing the dense row `a`, their chains interleaved so that the
// additions of one pair hide the latency of the others'.
void real_quad(const RealFingerprint& a, const RealFingerprint* b, float* out) noexcept {
  const float* dense = a.values().data();
  std::array<std::span<const Nonzero>, 4> nz;
  std::size_t common = SIZE_MAX;
  for (std::size_t l = 0; l < 4; ++l) {
    nz[l] = nonzeros_below(b[l], a.size());
    common = std::min(common, nz[l].size());
  }
  std::array<float, 4> dot = {-0.0f, -0.0f, -0.0f, -0.0f};
  for (std::size_t p = 0; p < common; ++p) {
    dot[0] = dot[0] + dense[nz[0][p].index] * nz[0][p].value;
    dot[1] = dot[1] + dense[nz[1][p].index] * nz[1][p].value;
    dot[2] = dot[2] + dense[nz[2][p].index] * nz[2][p].value;
    dot[3] = dot[3] + dense[nz[3][p].index] * nz[3][p].value;
  }
  for (std::size_t l = 0; l < 4; ++l) {
    for (std::size_t p = common; p < nz[l].size(); ++p) {
      dot[l] = dot[l] + dense[nz[l][p].index] * nz[l][p].value;
    }
    out[l] = tanimoto_from_dot(dot[l], a.norm_sq(), b[l].norm_sq());
  }
}

}  // namespace

float Tanimoto::call(const RealFingerprint& a, const RealFingerprint& b) const noexcept {
  return real_pair(a, b);
}

void tanimoto_bit_row(const std::uint64_t* a, std::uint32_t count_a, const std::uint64_t* b,
                      const std::uint32_t* counts_b, std::size_t stride, std::size_t n,
                      float* out) noexcept {
  kBit.row(a, count_a, b, counts_b, stride, n, out);
}

void tanimoto_real_row(const RealFingerprint& a, std::span<const RealFingerprint> b,
                       float* out) noexcept {
  std::size_t t = 0;
  if (a.has_nonzero_cache()) {
    for (; t + 4 <= b.size(); t += 4) {
      const bool cached = b[t].has_nonzero_cache() && b[t + 1].has_nonzero_cache() &&
                          b[t + 2].has_nonzero_cache() && b[t + 3].has_nonzero_cache();
      if (cached) {
        real_quad(a, &b[t], out + t);
      } else {
        for (std::size_t l = t; l < t + 4; ++l) out[l] = real_pair(a, b[l]);
      }
    }
  }
  for (; t < b.size(); ++t) out[t] = real_pair(a, b[t]);
}

bool tanimoto_real_lanes_supported() noexcept { return kRealLaneTable.available > 0; }

void tanimoto_real_lanes(const RealFingerprint& a, const std::uint32_t* index, const float* value,
                         std::size_t steps, const float* norm_sq_b, float* out) noexcept {
  kRealLanePath.lanes(a, index, value, steps, norm_sq_b, out);
}

namespace tanimoto_detail {

std::span<const BitPath> available_bit_paths() noexcept {
  return std::span<const BitPath>(kBitPaths.paths.data(), kBitPaths.available);
}

std::span<const RealLanePath> available_real_lane_paths() noexcept {
  return std::span<const RealLanePath>(kRealLaneTable.paths.data(), kRealLaneTable.available);
}

}  // namespace tanimoto_detail

}  // namespace kavrel
