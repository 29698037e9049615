// Neighbour selection of an HNSW insertion: which candidates a node links to.
//
// Heuristic form: candidates are taken nearest first, and one is chosen only
// when it is closer to the query than to every node already chosen (the
// published heuristic), until M are chosen; with keep_pruned_connections a
// short result is refilled from the rejected ones, nearest first.
// Threshold form (layer 0 only): the same test, but it does not stop at M
// while candidates are not farther than the threshold, so it can return more
// than M; its refill takes rejected ones strictly below the threshold.
// Plain form: the M nearest candidates, nothing tested.
//
// All distances come from `distance(a, b)`, the cached pair distance, so
// every pair evaluated here (candidate to query, and candidate to chosen
// node) is cached and becomes a proximity edge when below the threshold.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "core/hnsw/graph.hpp"
#include "core/hnsw/scratch.hpp"

namespace kavrel::hnsw {

enum class SelectionRule { heuristic, threshold };

struct SelectionOptions {
  SelectionRule rule = SelectionRule::heuristic;
  bool extend_candidates = false;
  bool keep_pruned_connections = true;
  float threshold = 0.0f;  // read by the threshold form only
};

/// Chooses neighbours of q from `ids` (read in order; may be empty, may
/// repeat an id) into s.selected, which the caller has emptied. `ids` must
/// not be one of s's containers that this function writes (it may be
/// s.candidate_ids or s.neighbor_copy). Uses s.candidates, s.discarded,
/// s.visited and s.extension_copy and leaves them empty or clear. With
/// extend_candidates the pool also takes the neighbours on `layer` of every
/// given candidate, except q itself: a node never enters its own pool
/// through a neighbour list, so a shrink cannot make a node its own
/// neighbour.
template <class PairDistance>
void select_neighbors(const HGraph& graph, NodeId q, std::uint64_t layer, std::uint64_t m,
                      std::span<const NodeId> ids, const SelectionOptions& options, ScratchBuffers& s,
                      PairDistance&& distance) {
  MinHeap& pool = s.candidates;
  MinHeap& rejected = s.discarded;
  std::vector<NodeId>& chosen = s.selected;
  for (const NodeId c : ids) {
    pool.push({c, distance(q, c)});
    s.visited.test_and_set(c);
  }
  if (options.extend_candidates && !ids.empty()) {
    s.visited.test_and_set(q);
    for (const NodeId c : ids) {
      graph.neighbors_snapshot(layer, c, s.extension_copy);
      for (const NodeId h : s.extension_copy) {
        if (!s.visited.test_and_set(h)) pool.push({h, distance(q, h)});
      }
      s.extension_copy.clear();
    }
  }
  const bool by_threshold = options.rule == SelectionRule::threshold;
  while (!pool.empty()) {
    const ScoredNode e = pool.pop();
    if (chosen.size() >= m && (!by_threshold || e.distance > options.threshold)) break;
    if (chosen.empty()) {
      chosen.push_back(e.node);
      continue;
    }
    // Every chosen node is evaluated (each pair may become an edge); NaN
    // distances fail the comparison and so are skipped.
    float nearest_chosen = std::numeric_limits<float>::max();
    for (const NodeId r : chosen) {
      const float x = distance(e.node, r);
      if (x < nearest_chosen) nearest_chosen = x;
    }
    if (e.distance < nearest_chosen) {
      chosen.push_back(e.node);
    } else {
      rejected.push(e);
    }
  }
  if (options.keep_pruned_connections) {
    while (!rejected.empty()) {
      const ScoredNode e = rejected.pop();
      if (chosen.size() >= m && (!by_threshold || e.distance >= options.threshold)) break;
      chosen.push_back(e.node);
    }
  }
  pool.clear();
  rejected.clear();
  s.visited.clear();
}

/// The plain rule: the m nearest of `ids` into s.selected (emptied by the
/// caller), nearest first; s.candidates is left empty.
template <class PairDistance>
void select_nearest(NodeId q, std::uint64_t m, std::span<const NodeId> ids, ScratchBuffers& s,
                    PairDistance&& distance) {
  for (const NodeId c : ids) s.candidates.push({c, distance(q, c)});
  while (s.selected.size() < m && !s.candidates.empty()) s.selected.push_back(s.candidates.pop().node);
  s.candidates.clear();
}

}  // namespace kavrel::hnsw
