// How the exact search evaluates one row item against a range of targets.
//
// The all-pairs loop never calls a kernel directly: it asks RowBlocks<T, D>
// for the distances of a prepared row against targets [j0, j1). The primary
// template makes one kernel call per pair. A kernel whose pairs are cheaper
// in bulk specialises RowBlocks (see tanimoto_rows.hpp) with the same
// members; every distance it produces must be bit-identical to
// kernel.call(row, target).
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

template <class T, class D>
class RowBlocks {
 public:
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

}  // namespace kavrel
