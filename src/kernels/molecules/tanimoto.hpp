// The Tanimoto kernel over bit and real-valued fingerprints.
//
// Tanimoto has no state: one value serves any number of threads. Every path
// (the per-pair call, the row functions used by the exact search, and each
// instruction-set variant of them) finishes through tanimoto_from_counts or
// tanimoto_from_dot, so all of them give the same f32 bits for the same pair.
// The instruction-set variant is chosen once per process from the CPU's
// features; nothing is decided per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "utils/fingerprints.hpp"

namespace kavrel {

/// Distance from the common set-bit count `c` and the two cached counts, in
/// u32 then f32 arithmetic: 0 when the union is empty, else 1 - c/union.
inline float tanimoto_from_counts(std::uint32_t c, std::uint32_t count_a,
                                  std::uint32_t count_b) noexcept {
  const std::uint32_t den = count_a + count_b - c;
  if (den == 0) return 0.0f;
  return 1.0f - static_cast<float>(c) / static_cast<float>(den);
}

/// Distance from the dot product and the two cached squared norms, in f32:
/// 0 when the denominator is +-0, NaN propagates.
inline float tanimoto_from_dot(float dot, float norm_sq_a, float norm_sq_b) noexcept {
  const float den = (norm_sq_a + norm_sq_b) - dot;
  if (den == 0.0f) return 0.0f;
  return 1.0f - dot / den;
}

namespace tanimoto_detail {

using BitPairFn = float (*)(const BitFingerprint& a, const BitFingerprint& b) noexcept;
using BitWordsFn = float (*)(const std::uint64_t* a, const std::uint64_t* b, std::size_t words,
                             std::uint32_t count_a, std::uint32_t count_b) noexcept;

/// The bit-pair variants chosen for this CPU at load time.
extern BitPairFn active_bit_pair;
extern BitWordsFn active_bit_words;

}  // namespace tanimoto_detail

struct Tanimoto {
  /// Both item types have prepared views (the end of this header).
  static constexpr bool kPreparesItems = true;

  /// Compares the words both fingerprints have; set bits of the longer one
  /// beyond them count only through its cached count. One indirect call
  /// straight into the variant for this CPU.
  float call(const BitFingerprint& a, const BitFingerprint& b) const noexcept {
    return tanimoto_detail::active_bit_pair(a, b);
  }

  /// Dot product over the first min(|a|, |b|) values, summed in index order
  /// from -0.0 in f32. Symmetric, no allocation, never fails.
  float call(const RealFingerprint& a, const RealFingerprint& b) const noexcept;
};

/// Tanimoto::call of two bit fingerprints given by their first `words` words
/// (the words both have) and their cached set-bit counts: the same f32 bits
/// as the call on the records. For callers that keep the words' addresses
/// at hand rather than the records.
inline float tanimoto_bit_words(const std::uint64_t* a, const std::uint64_t* b, std::size_t words,
                                std::uint32_t count_a, std::uint32_t count_b) noexcept {
  return tanimoto_detail::active_bit_words(a, b, words, count_a, count_b);
}

// Row forms for the exact search: one fingerprint against many, each result
// bit-identical to Tanimoto::call on the same pair.

/// Word stride and alignment of packed bit fingerprints: whole 512-bit blocks.
inline constexpr std::size_t kPackedWordMultiple = 8;
inline constexpr std::size_t kPackedAlignment = 64;

/// out[t] = distance between `a` and packed fingerprint t, for t < n.
/// `a` and the fingerprints in `b` (consecutive, `stride` words apart) hold
/// `stride` words each, zero beyond their own length; `stride` is a multiple
/// of kPackedWordMultiple and `a`, `b` are kPackedAlignment-aligned.
/// Zero padding makes the comparison run over the common words, as call does.
void tanimoto_bit_row(const std::uint64_t* a, std::uint32_t count_a, const std::uint64_t* b,
                      const std::uint32_t* counts_b, std::size_t stride, std::size_t n,
                      float* out) noexcept;

/// out[t] = Tanimoto{}.call(a, b[t]) for every t.
void tanimoto_real_row(const RealFingerprint& a, std::span<const RealFingerprint> b,
                       float* out) noexcept;

/// Targets per step of the lane form of the real kernel.
inline constexpr std::size_t kRealLanes = 16;

/// Whether this CPU runs tanimoto_real_lanes (AVX-512 or AVX2).
bool tanimoto_real_lanes_supported() noexcept;

/// out[l] = Tanimoto{}.call(a, b_l) for the kRealLanes targets of one group,
/// whose non-zero lists are stored transposed: entry s of target l is
/// (index[s * kRealLanes + l], value[s * kRealLanes + l]) for s < steps, a
/// target with fewer entries padded with index 0 and value 0, every index
/// below 2^31. Needs
/// a.has_nonzero_cache() and complete lists (every target all finite), as
/// the sparse walk does; norm_sq_b[l] is target l's cached norm.
void tanimoto_real_lanes(const RealFingerprint& a, const std::uint32_t* index, const float* value,
                         std::size_t steps, const float* norm_sq_b, float* out) noexcept;

namespace tanimoto_detail {

/// One instruction-set variant of the bit kernel. All variants the CPU
/// supports are listed so tests can hold each against a reference.
struct BitPath {
  const char* name;
  BitPairFn pair;
  BitWordsFn words;
  void (*row)(const std::uint64_t* a, std::uint32_t count_a, const std::uint64_t* b,
              const std::uint32_t* counts_b, std::size_t stride, std::size_t n, float* out);
};

/// The variants this CPU can run, the one in use first.
std::span<const BitPath> available_bit_paths() noexcept;

/// One instruction-set variant of tanimoto_real_lanes.
struct RealLanePath {
  const char* name;
  void (*lanes)(const RealFingerprint& a, const std::uint32_t* index, const float* value,
                std::size_t steps, const float* norm_sq_b, float* out);
};

/// The lane variants this CPU can run, the one in use first; may be empty.
std::span<const RealLanePath> available_real_lane_paths() noexcept;

}  // namespace tanimoto_detail

}  // namespace kavrel

// Last, so that every user of the kernel sees its prepared views.
#include "kernels/molecules/tanimoto_pairs.hpp"  // IWYU pragma: export
#include "kernels/molecules/tanimoto_rows.hpp"  // IWYU pragma: export

namespace kavrel {

/// Bit fingerprints: packed rows for the exact search, a flat table of word
/// addresses for the HNSW index.
template <>
struct PreparedItems<BitFingerprint, Tanimoto> {
  using RowBlocks = TanimotoBitRowBlocks;
  using Pairs = TanimotoBitPairs;
};

/// Real fingerprints: lane groups for the exact search; the HNSW index calls
/// the kernel per pair.
template <>
struct PreparedItems<RealFingerprint, Tanimoto> {
  using RowBlocks = TanimotoRealRowBlocks;
  using Pairs = PlainPairs<RealFingerprint, Tanimoto>;
};

}  // namespace kavrel
