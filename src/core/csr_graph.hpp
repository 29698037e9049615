// Immutable undirected weighted graph in compressed sparse row form.
//
// Invariants, fixed by `CsrGraph::build` and never changed afterwards:
// - row v is adjacency[offsets[v] .. offsets[v + 1]);
// - an edge (u, v) with u != v is stored in both rows, a self-loop once;
// - rows keep the order of the input edges (nothing merged or sorted);
// - every neighbour id is below n().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/edge.hpp"
#include "core/edge_record.hpp"

namespace kavrel {

struct CsrEntry {
  std::uint64_t neighbor;
  float weight;
};

class CsrGraph {
 public:
  /// Builds the graph in two passes over `edges`. The stored weight is
  /// 1 / (w + 1) when `use_weight` and `is_weight_distance`, w when only
  /// `use_weight`, and 1 otherwise; m() sums the raw weights in list order.
  /// Faults when an edge id is not below `n`. Checks for an interruption
  /// every 65536 edges (utils/interrupt.hpp).
  static CsrGraph build(std::uint64_t n, std::span<const Edge> edges, bool use_weight,
                        bool is_weight_distance);

  /// The same graph straight from an edge store's records, so that a
  /// store's graph needs no widened copy of its edges. Instantiated for
  /// 32- and 64-bit ids.
  template <class Id>
  static CsrGraph build(std::uint64_t n, std::span<const EdgeRecord<Id>> edges, bool use_weight,
                        bool is_weight_distance);

  std::uint64_t n() const noexcept { return n_; }
  float m() const noexcept { return m_; }
  std::span<const std::uint64_t> offsets() const noexcept { return offsets_; }
  std::span<const CsrEntry> adjacency() const noexcept { return adjacency_; }

  /// An equal graph, copied in blocks with an interruption check before
  /// each (tens of millions of entries take a noticeable time to copy).
  CsrGraph copy() const;

  /// Row v in stored order, unchecked: v must be below n(). For inner loops
  /// whose node ids are already known to be in range.
  std::span<const CsrEntry> row(std::uint64_t v) const noexcept {
    return {adjacency_.data() + offsets_[v], offsets_[v + 1] - offsets_[v]};
  }

  /// Row v in stored order. Faults when v is not below n().
  std::span<const CsrEntry> neighbors(std::uint64_t v) const;

  /// Sum of the weights of row v in row order, starting from -0.0.
  /// Faults when v is not below n().
  float strength(std::uint64_t v) const;

 private:
  template <class EdgeLike>
  static CsrGraph build_from(std::uint64_t n, std::span<const EdgeLike> edges, bool use_weight,
                             bool is_weight_distance);

  std::vector<std::uint64_t> offsets_;
  std::vector<CsrEntry> adjacency_;
  std::uint64_t n_ = 0;
  float m_ = -0.0f;
};

}  // namespace kavrel
