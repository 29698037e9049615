/*
 * Computes Tanimoto distances for bit fingerprints in bulk. The constructor packs every target's
 * words into one aligned, zero-padded matrix whose row stride is a multiple of
 * kPackedWordMultiple, and stores each target's bit count. prepare pads a row item the same way,
 * and evaluate passes a tile of matrix rows to tanimoto_bit_row. When there are no targets, the
 * word counts differ, or there are no words, nothing is packed and evaluate makes one kernel call
 * per pair.
 */
#include "core/exact/tanimoto_rows.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace kavrel {

AlignedWords::AlignedWords(std::size_t words) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t bytes =
      (words * sizeof(std::uint64_t) + kPackedAlignment - 1) / kPackedAlignment * kPackedAlignment;
  // Zero words means no allocation, and the buffer stays empty.
  if (bytes == 0) return;
  words_.reset(static_cast<std::uint64_t*>(std::aligned_alloc(kPackedAlignment, bytes)));
  if (!words_) throw std::bad_alloc();
  // The zeroed padding words add no bits to any comparison.
  std::memset(words_.get(), 0, bytes);
}

namespace {

/// Copies `words` into `dst` (stride words, already zeroed), truncating to the stride.
void copy_padded(std::span<const std::uint64_t> words, std::uint64_t* dst, std::size_t stride) {
  std::copy_n(words.begin(), std::min(words.size(), stride), dst);
}

}  // namespace

RowBlocks<BitFingerprint, Tanimoto>::RowBlocks(std::span<const BitFingerprint> targets,
                                               const Tanimoto& kernel)
    : targets_(targets), kernel_(kernel) {
  if (targets.empty()) return;
  const std::size_t words = targets.front().words().size();
  const bool uniform = std::all_of(targets.begin(), targets.end(), [&](const BitFingerprint& fp) {
    return fp.words().size() == words;
  });
  // Fingerprints of mixed widths cannot share one stride, so they keep the per-pair path.
  if (!uniform || words == 0) return;
  // The word count is rounded up, so with a multiple of 4, five words give a stride of 8.
  stride_ = (words + kPackedWordMultiple - 1) / kPackedWordMultiple * kPackedWordMultiple;
  matrix_ = AlignedWords(targets.size() * stride_);
  counts_.resize(targets.size());
  for (std::size_t j = 0; j < targets.size(); ++j) {
    copy_padded(targets[j].words(), matrix_.data() + j * stride_, stride_);
    counts_[j] = targets[j].count();
  }
}

RowBlocks<BitFingerprint, Tanimoto>::Row RowBlocks<BitFingerprint, Tanimoto>::prepare(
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

void RowBlocks<BitFingerprint, Tanimoto>::evaluate(const Row& row, std::size_t j0, std::size_t j1,
                                                   float* out) const {
  if (!packed()) {
    for (std::size_t j = j0; j < j1; ++j) out[j - j0] = kernel_.call(*row.item, targets_[j]);
    return;
  }
  // Target j0 starts at matrix row j0, so both the words and the counts are offset by j0.
  tanimoto_bit_row(row.padded.data(), row.item->count(), matrix_.data() + j0 * stride_,
                   counts_.data() + j0, stride_, j1 - j0, out);
}

}  // namespace kavrel
