// How search code reaches a kernel in bulk: prepared views of the items.
//
// Search code never calls a kernel on its items itself. It asks a view of
// the items that PreparedItems<T, D> names for the item type and kernel:
//   RowBlocks  the exact search: one row item against a range of targets;
//   Pairs      the HNSW index: two dataset items by id (the build, on a
//              cache miss, always with the smaller id first), or an outside
//              query against one item (the query search).
// The primary template gives plain views that make one kernel call per
// pair. A kernel whose pairs are cheaper from a prepared form of the items
// specialises PreparedItems next to itself, with both views (a plain one
// where it has nothing better), includes that specialisation from its own
// header, and declares `static constexpr bool kPreparesItems = true;`, so
// that search code which sees only the primary template fails to compile
// (RowBlocksOf, PairsOf) instead of quietly running per pair. Every distance
// a view gives must equal the kernel's call on the same items bit for bit:
// kernel.call(row, target), kernel.call(data[a], data[b]) and
// kernel.call(q, data[i]).
//
// Members every RowBlocks provides:
//   kRowsPerBlock  rows that share one pass over a tile of targets (cache reuse)
//   kTile          targets per evaluate() call, the size of the row buffer
//   Row            the prepared form of a row item, owned by the worker
//   RowBlocks(targets, kernel)
//   prepare(item)  -> Row
//   evaluate(row, j0, j1, out)  out[t] = distance(row, targets[j0 + t])
// Members every Pairs provides:
//   Pairs(data, kernel)
//   operator()(a, b)  the distance of items a and b
//   query(q, i)       the distance of an outside item q to item i, q first
//   prefetch(i)       a hint that item i is read soon (ahead of a cache miss
//                     or a query's call)
// A view is built once per search (RowBlocks) or per HNSW state (Pairs),
// after the items it reads, and shared read-only by all workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/distance.hpp"

namespace kavrel {

/// The plain RowBlocks: one kernel call per (row, target).
template <class T, class D>
class PlainRowBlocks {
 public:
  // Kernel calls dominate; one row per unit keeps the work balanced.
  static constexpr std::size_t kRowsPerBlock = 1;
  static constexpr std::size_t kTile = 256;

  using Row = const T*;

  PlainRowBlocks(std::span<const T> targets, const D& kernel) : targets_(targets), kernel_(kernel) {}

  Row prepare(const T& item) const { return &item; }

  void evaluate(Row row, std::size_t j0, std::size_t j1, float* out) const {
    for (std::size_t j = j0; j < j1; ++j) out[j - j0] = kernel_.call(*row, targets_[j]);
  }

 private:
  std::span<const T> targets_;
  const D& kernel_;
};

/// The plain Pairs: one kernel call per pair, nothing to prefetch.
template <class T, class D>
class PlainPairs {
 public:
  PlainPairs(std::span<const T> data, const D& kernel) : data_(data), kernel_(kernel) {}

  float operator()(std::uint32_t a, std::uint32_t b) const { return kernel_.call(data_[a], data_[b]); }

  float query(const T& q, std::uint32_t i) const { return kernel_.call(q, data_[i]); }

  void prefetch(std::uint32_t) const noexcept {}

 private:
  std::span<const T> data_;
  const D& kernel_;
};

/// The customisation point: the views of item type T under kernel D.
template <class T, class D>
struct PreparedItems {
  /// Marks the primary template; specialisations leave it out.
  static constexpr bool kPlain = true;

  using RowBlocks = PlainRowBlocks<T, D>;
  using Pairs = PlainPairs<T, D>;
};

/// The kernel specialises PreparedItems for every item type it takes.
template <class D>
concept PreparesItems = requires { requires D::kPreparesItems; };

namespace prepared_detail {

/// PreparedItems<T, D>, refused where the kernel's specialisation is not
/// visible.
template <class T, Distance<T> D>
struct Checked : PreparedItems<T, D> {
  static_assert(!(PreparesItems<D> && requires { requires PreparedItems<T, D>::kPlain; }),
                "the kernel's PreparedItems specialisation is not visible here: include the "
                "kernel's own header, which includes it");
};

}  // namespace prepared_detail

/// The views as search code names them: compile only where the kernel's own
/// views are visible.
template <class T, class D>
using RowBlocksOf = typename prepared_detail::Checked<T, D>::RowBlocks;
template <class T, class D>
using PairsOf = typename prepared_detail::Checked<T, D>::Pairs;

}  // namespace kavrel
