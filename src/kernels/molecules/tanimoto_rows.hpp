// The RowBlocks views of the Tanimoto kernel (core/prepared_items.hpp): row
// evaluation for the exact search.
//
// Bit fingerprints: when every target has the same number of words, the
// targets are packed once into one aligned matrix (rows padded to whole
// 512-bit blocks), so a row meets eight targets per step; each row item is
// copied into a zero-padded buffer of the same stride. Targets of mixed
// lengths fall back to one call per pair. Real fingerprints: where the CPU
// has a lane kernel (AVX-512 or AVX2), the targets' cached non-zero lists are
// packed once, transposed in groups of 16 targets, so one step adds the next
// product of 16 pairs; otherwise the records' lists are walked four targets
// at a time.
// Either way each distance equals Tanimoto::call bit for bit.
//
// The packed forms are the only copies of the input and live as long as the
// view, i.e. one search; Row buffers belong to the worker that made them.
//
// The end of tanimoto.hpp includes this header and names these views in its
// PreparedItems specialisations; include that one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "core/prepared_items.hpp"
#include "utils/fingerprints.hpp"

namespace kavrel {

struct Tanimoto;  // kernels/molecules/tanimoto.hpp, which includes this header at its end

/// Words at kPackedAlignment, freed on destruction.
class AlignedWords {
 public:
  AlignedWords() = default;
  /// Zero-initialised.
  explicit AlignedWords(std::size_t words);
  /// Left uninitialised, for a caller that writes every word itself.
  static AlignedWords uninitialized(std::size_t words);

  std::uint64_t* data() noexcept { return words_.get(); }
  const std::uint64_t* data() const noexcept { return words_.get(); }

 private:
  struct Free {
    void operator()(std::uint64_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<std::uint64_t[], Free> words_;
};

/// Bit fingerprints against packed targets (or per pair when the targets
/// are of mixed lengths).
class TanimotoBitRowBlocks {
 public:
  // 32 rows share each tile of 1024 packed targets (256 KiB at 2048 bits),
  // which then stays in the core's cache instead of streaming from memory.
  static constexpr std::size_t kRowsPerBlock = 32;
  static constexpr std::size_t kTile = 1024;

  struct Row {
    const BitFingerprint* item;
    AlignedWords padded;  // empty when the targets are not packed
  };

  TanimotoBitRowBlocks(std::span<const BitFingerprint> targets, const Tanimoto& kernel);

  Row prepare(const BitFingerprint& item) const;
  void evaluate(const Row& row, std::size_t j0, std::size_t j1, float* out) const;

  /// Whether the targets were packed (all of one word count, at least one word).
  bool packed() const noexcept { return stride_ != 0; }

 private:
  std::span<const BitFingerprint> targets_;
  const Tanimoto& kernel_;
  std::size_t stride_ = 0;
  AlignedWords matrix_;
  std::vector<std::uint32_t> counts_;
};

/// Real fingerprints against targets packed in lane groups (or walked four
/// at a time where the CPU has no lane kernel).
class TanimotoRealRowBlocks {
 public:
  static constexpr std::size_t kRowsPerBlock = 16;
  static constexpr std::size_t kTile = 256;  // a multiple of kRealLanes

  using Row = const RealFingerprint*;

  TanimotoRealRowBlocks(std::span<const RealFingerprint> targets, const Tanimoto& kernel);

  Row prepare(const RealFingerprint& item) const { return &item; }
  void evaluate(Row row, std::size_t j0, std::size_t j1, float* out) const;

  /// Whether the targets were packed in lane groups (a lane kernel exists).
  bool packed() const noexcept { return !group_start_.empty(); }

 private:
  void evaluate_group(const RealFingerprint& row, std::size_t group, float* out) const;

  std::span<const RealFingerprint> targets_;
  const Tanimoto& kernel_;
  // Group g holds targets [g * kRealLanes, (g + 1) * kRealLanes): its steps
  // are [group_start_[g], group_start_[g + 1]) of index_/value_, each step
  // kRealLanes entries. A group with a target lacking the non-zero cache is
  // marked in group_dense_ and evaluated pair by pair instead.
  std::vector<std::size_t> group_start_;
  std::vector<std::uint32_t> index_;
  std::vector<float> value_;
  std::vector<float> norm_sq_;  // padded to whole groups
  std::vector<bool> group_dense_;
};

}  // namespace kavrel
