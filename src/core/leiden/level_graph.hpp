// The graph of one level of community detection.
//
// The rows of a CsrGraph (the same entries in the same order), with the
// neighbour ids narrowed to Id: 32 bits wherever the node count allows. Each
// pass of a run walks every row of its first level several times (local
// moving, refinement twice, aggregation), mostly from node to node in
// random order; entries of 8 bytes instead of 16 take about a tenth off
// those walks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/csr_graph.hpp"
#include "core/edge.hpp"

namespace kavrel {

template <class Id>
class LevelGraph {
 public:
  struct Entry {
    Id neighbor;
    float weight;
  };

  /// The rows of `graph`. Every node id must fit in Id.
  static LevelGraph from(const CsrGraph& graph);

  /// The graph CsrGraph::build(n, edges, true, false) builds: rows in the
  /// order of the edge list, an edge in both of its rows, a self-loop once,
  /// the weights as given. Faults when an id is not below `n`.
  static LevelGraph build(std::uint64_t n, std::span<const Edge> edges);

  std::uint64_t n() const noexcept { return offsets_.size() - 1; }
  std::span<const std::uint64_t> offsets() const noexcept { return offsets_; }
  std::span<const Entry> entries() const noexcept { return entries_; }

  /// Row v in stored order, unchecked: v must be below n().
  std::span<const Entry> row(std::uint64_t v) const noexcept {
    return {entries_.data() + offsets_[v], offsets_[v + 1] - offsets_[v]};
  }

 private:
  std::vector<std::uint64_t> offsets_ = {0};
  std::vector<Entry> entries_;
};

extern template class LevelGraph<std::uint32_t>;
extern template class LevelGraph<std::uint64_t>;

}  // namespace kavrel
