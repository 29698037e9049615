// How the exact search evaluates one row item against a range of targets.
//
// The all-pairs loop never calls a kernel directly: it asks RowBlocks<T, D>
// for the distances of a prepared row against targets [j0, j1). The primary
// template makes one kernel call per pair. A kernel whose pairs are cheaper
// in bulk specialises RowBlocks next to itself (kernels/molecules/
// tanimoto_rows.hpp) with the same members, includes the specialisations from
// its own header, and declares `static constexpr bool kHasRowBlocks = true;`
// so that a search which sees only the primary template fails to compile
// instead of quietly running per pair. Every distance a specialisation
// produces must be bit-identical to kernel.call(row, target).
//
// Members every RowBlocks provides:
//   kRowsPerBlock  rows that share one pass over a tile of targets (cache reuse)
//   kTile          targets per evaluate() call, the size of the row buffer
//   Row            the prepared form of a row item, owned by the worker
//   prepare(item)  -> Row
//   evaluate(row, j0, j1, out)  out[t] = distance(row, targets[j0 + t])
// A RowBlocks is built once per search and shared read-only by all workers.
#pragma once

#include <cstddef>
#include <span>

#include "core/distance.hpp"

namespace kavrel {

/// The kernel has a RowBlocks specialisation for every item type it takes.
template <class D>
concept HasRowBlocks = requires { requires D::kHasRowBlocks; };

template <class T, class D>
class RowBlocks {
 public:
  /// Marks the primary template; specialisations leave it out.
  static constexpr bool kPerPair = true;

  // Kernel calls dominate; one row per unit keeps the work balanced.
  static constexpr std::size_t kRowsPerBlock = 1;
  static constexpr std::size_t kTile = 256;

  using Row = const T*;

  RowBlocks(std::span<const T> targets, const D& kernel) : targets_(targets), kernel_(kernel) {}

  Row prepare(const T& item) const { return &item; }

  void evaluate(Row row, std::size_t j0, std::size_t j1, float* out) const {
    for (std::size_t j = j0; j < j1; ++j) out[j - j0] = kernel_.call(*row, targets_[j]);
  }

 private:
  std::span<const T> targets_;
  const D& kernel_;
};

/// Whether `Blocks` is the primary, one-call-per-pair template.
template <class Blocks>
inline constexpr bool kIsPerPair = requires { requires Blocks::kPerPair; };

}  // namespace kavrel
