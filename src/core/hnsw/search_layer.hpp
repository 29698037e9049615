// Best-first beam search on one layer of an HNSW graph.
//
// The same steps serve insertions (the query is a dataset node and distances
// come from the cached pair distance) and queries (an outside item, direct
// kernel calls): `distance_to(e)` is how a node's distance to the query is
// obtained, and nothing else differs.
//
// With strict_ef false the beam is relaxed: the result set W is not trimmed
// back to ef while its furthest member (before an admission) is closer than
// `threshold`, so W grows past ef inside the threshold and the search keeps
// exploring there.
#pragma once

#include <cstdint>
#include <vector>

#include "core/fault.hpp"
#include "core/hnsw/graph.hpp"
#include "core/hnsw/scratch.hpp"

namespace kavrel::hnsw {

/// Searches `layer` from the entry set in `nearest` (W, each entry with its
/// distance already computed) and leaves the result set there, unsorted in
/// heap order. `candidates` and `neighbor_copy` must come in empty and
/// `visited` clear; all three are left so. Any ef (0 included) and any
/// threshold (NaN included) give a defined search. Every node reached for
/// the first time has its distance computed, admitted or not.
template <class DistanceTo>
void search_layer(const HGraph& graph, std::uint64_t layer, std::uint64_t ef, bool strict_ef,
                  float threshold, VisitedSet& visited, MinHeap& candidates, MaxHeap& nearest,
                  std::vector<NodeId>& neighbor_copy, DistanceTo&& distance_to) {
  for (const ScoredNode& entry : nearest.storage()) {
    candidates.push(entry);
    visited.test_and_set(entry.node);
  }
  while (!candidates.empty()) {
    const ScoredNode c = candidates.pop();
    if (nearest.empty()) fault("nearest_neighbors should always be non-empty");
    // Plain comparison: an equal distance, or a NaN on either side, goes on.
    if (c.distance > nearest.top().distance) break;
    graph.neighbors_snapshot(layer, c.node, neighbor_copy);
    for (const NodeId e : neighbor_copy) {
      if (visited.test_and_set(e)) continue;
      if (nearest.empty()) fault("nearest_neighbors should be non-empty");
      const float f = nearest.top().distance;
      const float g = distance_to(e);
      if (g < f || nearest.size() < ef) {
        candidates.push({e, g});
        nearest.push({e, g});
        if (nearest.size() > ef && (strict_ef || f >= threshold)) nearest.pop();
      }
    }
  }
  candidates.clear();
  visited.clear();
  neighbor_copy.clear();
}

}  // namespace kavrel::hnsw
