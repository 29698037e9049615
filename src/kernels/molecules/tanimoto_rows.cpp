/*
 * Serves the exact search's row evaluation for Tanimoto: each constructor packs the targets once,
 * prepare() readies one row item, and evaluate() fills distances for a target range [j0, j1). Bit
 * targets go into one aligned matrix of equal-stride rows with a parallel set-bit count table;
 * real targets are transposed into lane groups whose steps are located through a prefix table.
 * When packing is not possible, evaluate() falls back to per-pair or per-record walks. The packed
 * forms are written only by the constructors, so evaluate() only reads shared state.
 */
#include "kernels/molecules/tanimoto_rows.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/parallel.hpp"
#include "kernels/molecules/tanimoto.hpp"

namespace kavrel {

// The byte count is rounded up to the alignment; with 64-byte alignment, 3 words (24 bytes) become
// 64 bytes.
AlignedWords AlignedWords::uninitialized(std::size_t words) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t bytes =
      (words * sizeof(std::uint64_t) + kPackedAlignment - 1) / kPackedAlignment * kPackedAlignment;
  AlignedWords result;
  // Zero words leave the holder empty, so data() returns null and nothing is freed.
  if (bytes == 0) return result;
  result.words_.reset(static_cast<std::uint64_t*>(std::aligned_alloc(kPackedAlignment, bytes)));
  // aligned_alloc reports failure with a null pointer, which becomes the usual allocation
  // exception here.
  if (!result.words_) throw std::bad_alloc();
  return result;
}

// Delegates the allocation, then zeroes only the requested words and skips the memset when nothing
// was allocated.
AlignedWords::AlignedWords(std::size_t words) : AlignedWords(uninitialized(words)) {
  if (words_) std::memset(words_.get(), 0, words * sizeof(std::uint64_t));
}

namespace {

/// Copies `words` into `dst` (stride words, already zeroed), truncating to the stride.
/// Writes all `stride` words of dst: the fingerprint's words, then zeros.
void copy_padded(std::span<const std::uint64_t> words, std::uint64_t* dst, std::size_t stride) {
  // Words past the stride are dropped, and the tail from n up to the stride is zeroed, so every
  // word of the row is written.
  const std::size_t n = std::min(words.size(), stride);
  std::copy_n(words.begin(), n, dst);
  std::fill_n(dst + n, stride - n, std::uint64_t{0});
}

}  // namespace

TanimotoBitRowBlocks::TanimotoBitRowBlocks(std::span<const BitFingerprint> targets,
                                           const Tanimoto& kernel)
    : targets_(targets), kernel_(kernel) {
  // Empty targets, mixed word counts or zero words leave stride_ at 0, so packed() is false and
  // evaluate() calls the kernel once per pair.
  if (targets.empty()) return;
  const std::size_t words = targets.front().words().size();
  const bool uniform = std::all_of(targets.begin(), targets.end(), [&](const BitFingerprint& fp) {
    return fp.words().size() == words;
  });
  if (!uniform || words == 0) return;
  // Rounds the word count up to a whole multiple; with a multiple of 8, 20 words become a stride
  // of 24.
  stride_ = (words + kPackedWordMultiple - 1) / kPackedWordMultiple * kPackedWordMultiple;
  // Left uninitialised because copy_padded writes all stride_ words of every row, including the
  // padding.
  matrix_ = AlignedWords::uninitialized(targets.size() * stride_);
  counts_.resize(targets.size());
  // Packing is a serial share of every search otherwise; rows are disjoint.
  parallel::parallel_for(0, targets.size(), 1024, [&](std::size_t j0, std::size_t j1) {
    for (std::size_t j = j0; j < j1; ++j) {
      copy_padded(targets[j].words(), matrix_.data() + j * stride_, stride_);
      counts_[j] = targets[j].count();
    }
  });
}

TanimotoBitRowBlocks::Row TanimotoBitRowBlocks::prepare(
    const BitFingerprint& item) const {
  Row row{&item, {}};
  if (packed()) {
    // Zero padding past the item's own words keeps the comparison to the
    // words both fingerprints have.
    row.padded = AlignedWords(stride_);
    copy_padded(item.words(), row.padded.data(), stride_);
  }
  return row;
}

void TanimotoBitRowBlocks::evaluate(const Row& row, std::size_t j0, std::size_t j1,
                                                   float* out) const {
  if (!packed()) {
    for (std::size_t j = j0; j < j1; ++j) out[j - j0] = kernel_.call(*row.item, targets_[j]);
    return;
  }
  // The matrix and counts_ are both offset to target j0, so the row kernel sees j1 - j0
  // consecutive packed targets.
  tanimoto_bit_row(row.padded.data(), row.item->count(), matrix_.data() + j0 * stride_,
                   counts_.data() + j0, stride_, j1 - j0, out);
}

TanimotoRealRowBlocks::TanimotoRealRowBlocks(std::span<const RealFingerprint> targets,
                                                const Tanimoto& kernel)
    : targets_(targets), kernel_(kernel) {
  // Gather indices are signed 32-bit: longer vectors stay on the scalar walk.
  const bool short_enough = std::all_of(targets.begin(), targets.end(), [](const RealFingerprint& fp) {
    return fp.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  });
  if (!tanimoto_real_lanes_supported() || targets.empty() || !short_enough) return;
  // Groups are rounded up; with 16 lanes, 40 targets form 3 groups, and the last one has 8 real
  // lanes.
  const std::size_t groups = (targets.size() + kRealLanes - 1) / kRealLanes;
  group_start_.assign(groups + 1, 0);
  group_dense_.assign(groups, false);
  norm_sq_.assign(groups * kRealLanes, 0.0f);
  for (std::size_t g = 0; g < groups; ++g) {
    std::size_t steps = 0;
    for (std::size_t j = g * kRealLanes; j < std::min(targets.size(), (g + 1) * kRealLanes); ++j) {
      steps = std::max(steps, targets[j].nonzeros().size());
      group_dense_[g] = group_dense_[g] || !targets[j].has_nonzero_cache();
      norm_sq_[j] = targets[j].norm_sq();
    }
    // Prefix sum of steps, where a group takes as many steps as its longest non-zero list and a
    // dense group takes none; lists of 3 and 5 in group 0 give group_start_[1] = 5.
    group_start_[g + 1] = group_start_[g] + (group_dense_[g] ? 0 : steps);
  }
  // Lanes with shorter lists keep index 0 and value 0 in their remaining steps, as do the lanes
  // past the last target.
  index_.assign(group_start_.back() * kRealLanes, 0);
  value_.assign(group_start_.back() * kRealLanes, 0.0f);
  // Groups fill disjoint ranges, so the transposition runs in parallel (it
  // is a serial share of every search otherwise).
  parallel::parallel_for(0, groups, 16, [&](std::size_t g0, std::size_t g1) {
    for (std::size_t g = g0; g < g1; ++g) {
      if (group_dense_[g]) continue;
      for (std::size_t j = g * kRealLanes; j < std::min(targets.size(), (g + 1) * kRealLanes); ++j) {
        const std::size_t lane = j % kRealLanes;
        const auto nz = targets[j].nonzeros();
        for (std::size_t s = 0; s < nz.size(); ++s) {
          index_[(group_start_[g] + s) * kRealLanes + lane] = nz[s].index;
          value_[(group_start_[g] + s) * kRealLanes + lane] = nz[s].value;
        }
      }
    }
  });
}

void TanimotoRealRowBlocks::evaluate_group(const RealFingerprint& row, std::size_t group,
                                                          float* out) const {
  const std::size_t start = group_start_[group];
  tanimoto_real_lanes(row, index_.data() + start * kRealLanes, value_.data() + start * kRealLanes,
                      group_start_[group + 1] - start, norm_sq_.data() + group * kRealLanes, out);
}

void TanimotoRealRowBlocks::evaluate(Row row, std::size_t j0, std::size_t j1,
                                                    float* out) const {
  // Without packing, or when the row has no cached non-zero list, the whole range goes through the
  // record walk.
  if (!packed() || !row->has_nonzero_cache()) {
    tanimoto_real_row(*row, targets_.subspan(j0, j1 - j0), out);
    return;
  }
  // With 16 lanes, j0 = 10 and j1 = 40 visit group 0 for lanes 10–15 (cut), group 1 whole, and
  // group 2 for 32–39 (cut), then stop at g = 3.
  for (std::size_t g = j0 / kRealLanes; g * kRealLanes < j1; ++g) {
    const std::size_t lo = std::max(j0, g * kRealLanes);
    const std::size_t hi = std::min(j1, (g + 1) * kRealLanes);
    if (group_dense_[g]) {
      for (std::size_t j = lo; j < hi; ++j) out[j - j0] = kernel_.call(*row, targets_[j]);
    } else if (hi - lo == kRealLanes) {
      evaluate_group(*row, g, out + (lo - j0));
    } else {
      // A group cut by the range: compute all lanes, keep the ones asked for.
      float lanes[kRealLanes];
      evaluate_group(*row, g, lanes);
      std::copy(lanes + (lo - g * kRealLanes), lanes + (hi - g * kRealLanes), out + (lo - j0));
    }
  }
}

}  // namespace kavrel
