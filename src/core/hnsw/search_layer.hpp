// Best-first beam search on one layer of an HNSW graph.
//
// The same steps serve insertions (the query is a dataset node and distances
// come from the cached pair distance) and queries (an outside item, direct
// kernel calls). The caller passes the query as a policy that says how the
// distances of nodes to it are obtained:
//   query.distances(ids, out)   out[k] = distance of node ids[k] to the query
// The nodes of one expanded list are asked for together, so their lookups
// overlap; the result is what asking one after another would give. Nothing
// else differs between the two uses.
//
// The beam says how wide W may grow: ef nodes, or with strict_ef false more
// (W is not trimmed back to ef while its furthest member, before an
// admission, is closer than `threshold`, so W grows past ef inside the
// threshold and the search keeps exploring there).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/hnsw/graph.hpp"
#include "core/hnsw/scratch.hpp"
#include "utils/fault.hpp"

namespace kavrel::hnsw {

/// How wide the result set W of one layer search may grow.
struct Beam {
  std::uint64_t ef;  // nodes W keeps
  bool strict_ef;    // true: never more than ef; false: more while within the threshold
  float threshold;   // read only when strict_ef is false
};

/// Searches `layer` from the entry set in s.nearest_neighbors (W, each entry
/// with its distance already computed) and leaves the result set there,
/// unsorted in heap order. s.candidates and s.neighbor_copy must come in
/// empty and s.visited clear; all three are left so, and no other buffer of
/// `s` is touched. Any ef (0 included) and any threshold (NaN included)
/// give a defined search. Every node reached for the first time has its
/// distance computed, admitted or not.
template <class Query>
void search_layer(const HGraph& graph, std::uint64_t layer, const Beam& beam, ScratchBuffers& s,
                  Query&& query) {
  VisitedSet& visited = s.visited;
  MinHeap& candidates = s.candidates;
  MaxHeap& nearest = s.nearest_neighbors;
  std::vector<NodeId>& neighbor_copy = s.neighbor_copy;
  for (const ScoredNode& entry : nearest.storage()) {
    candidates.push(entry);
    visited.test_and_set(entry.node);
  }
  std::array<float, kDistanceBatch> g;
  while (!candidates.empty()) {
    const ScoredNode c = candidates.pop();
    // W holds the entries that seeded the candidates, and each trim follows a
    // push, so W is never empty while a candidate is left: every top() of
    // this iteration has an entry to read.
    if (nearest.empty()) fault("nearest_neighbors should always be non-empty");
    // Plain comparison: an equal distance, or a NaN on either side, goes on.
    if (c.distance > nearest.top().distance) break;
    graph.neighbors_snapshot(layer, c.node, neighbor_copy);
    // Keep the nodes reached for the first time, in list order. Marking them
    // all before evaluating any is the same as marking each in turn: no
    // other node is marked in between.
    std::size_t fresh = 0;
    for (const NodeId e : neighbor_copy) {
      if (!visited.test_and_set(e)) neighbor_copy[fresh++] = e;
    }
    for (std::size_t begin = 0; begin < fresh; begin += kDistanceBatch) {
      const std::span<const NodeId> batch(neighbor_copy.data() + begin, std::min(kDistanceBatch, fresh - begin));
      query.distances(batch, g.data());
      for (std::size_t k = 0; k < batch.size(); ++k) {
        const float f = nearest.top().distance;
        if (g[k] < f || nearest.size() < beam.ef) {
          candidates.push({batch[k], g[k]});
          nearest.push({batch[k], g[k]});
          if (nearest.size() > beam.ef && (beam.strict_ef || f >= beam.threshold)) nearest.pop();
        }
      }
    }
  }
  candidates.clear();
  visited.clear();
  neighbor_copy.clear();
}

}  // namespace kavrel::hnsw
