/*
 * Builds the level graphs used by community detection, with neighbour ids narrowed to Id. from
 * copies a CsrGraph's row starts and entries in order, narrowing each neighbour id. build makes a
 * graph from an edge list in three passes: count each row's entries, prefix-sum the counts into
 * row starts, then place the entries at per-row cursors. Each pass runs in blocks through
 * interrupt::in_blocks.
 */
#include "core/leiden/level_graph.hpp"

#include <string>

#include "utils/fault.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {

using interrupt::kElementsPerCheck;

template <class Id>
LevelGraph<Id> LevelGraph<Id>::from(const CsrGraph& graph) {
  LevelGraph level;
  level.offsets_.resize(graph.offsets().size());
  interrupt::in_blocks(graph.offsets().size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) level.offsets_[v] = graph.offsets()[v];
  });
  const std::span<const CsrEntry> adjacency = graph.adjacency();
  level.entries_.resize(adjacency.size());
  interrupt::in_blocks(adjacency.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // find_communities picks 32-bit ids only for at most 2^32 nodes, so the largest id, 2^32 -
      // 1, still fits.
      level.entries_[i] = {static_cast<Id>(adjacency[i].neighbor), adjacency[i].weight};
    }
  });
  return level;
}

// The passes of CsrGraph::build: count each row's entries (checking ids
// before anything is written), turn the counts into row starts, then place
// every edge at its rows' cursors in list order.
template <class Id>
LevelGraph<Id> LevelGraph<Id>::build(std::uint64_t n, std::span<const Edge> edges) {
  LevelGraph level;
  level.offsets_.assign(static_cast<std::size_t>(n) + 1, 0);
  interrupt::in_blocks(edges.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t u = edges[i].source, v = edges[i].target;
      if (u >= n || v >= n) {
        fault("edge " + std::to_string(i) + " (" + std::to_string(u) + ", " + std::to_string(v) +
              ") has a node id not below the node count " + std::to_string(n));
      }
      // Counts go into slot u + 1, so the prefix sum leaves each row's start at its own index. For
      // n = 2 and edges (0,1), (1,1), the counts [0,1,2] become starts [0,1,3], and the self-loop
      // is counted once.
      ++level.offsets_[u + 1];
      if (v != u) ++level.offsets_[v + 1];
    }
  });
  // Starts at 1: each slot adds the already-summed slot before it.
  interrupt::in_blocks(1, level.offsets_.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) level.offsets_[j] += level.offsets_[j - 1];
  });
  level.entries_.resize(level.offsets_.back());
  // A row's cursor runs from its start up to the next row's start, so entries keep edge-list
  // order.
  std::vector<std::uint64_t> cursor(level.offsets_.begin(), level.offsets_.end() - 1);
  interrupt::in_blocks(edges.size(), kElementsPerCheck, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Edge& e = edges[i];
      level.entries_[cursor[e.source]++] = {static_cast<Id>(e.target), e.weight};
      if (e.target != e.source) level.entries_[cursor[e.target]++] = {static_cast<Id>(e.source), e.weight};
    }
  });
  return level;
}

template class LevelGraph<std::uint32_t>;
template class LevelGraph<std::uint64_t>;

}  // namespace kavrel
