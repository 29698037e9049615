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
// All distances come from `pairs.distances(a, ids, out)` (out[k] = the
// cached pair distance of a and ids[k]), so every pair evaluated here
// (candidate to query, and candidate to chosen node) is cached and becomes
// a proximity edge when below the threshold. Pairs that share a node are
// asked for together, so that their lookups overlap.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "core/hnsw/graph.hpp"
#include "core/hnsw/scratch.hpp"

namespace kavrel::hnsw {

enum class SelectionRule { heuristic, threshold };

/// Calls take(id, distance of a and id) for every id of `ids` in order,
/// asking `pairs` for the distances a batch at a time.
template <class Pairs, class Take>
void for_each_distance(Pairs&& pairs, NodeId a, std::span<const NodeId> ids, Take&& take) {
  std::array<float, kDistanceBatch> d;
  for (std::size_t begin = 0; begin < ids.size(); begin += kDistanceBatch) {
    const std::span<const NodeId> batch = ids.subspan(begin, std::min(kDistanceBatch, ids.size() - begin));
    pairs.distances(a, batch, d.data());
    for (std::size_t k = 0; k < batch.size(); ++k) take(batch[k], d[k]);
  }
}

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
template <class Pairs>
void select_neighbors(const HGraph& graph, NodeId q, std::uint64_t layer, std::uint64_t m,
                      std::span<const NodeId> ids, const SelectionOptions& options, ScratchBuffers& s,
                      Pairs&& pairs) {
  MinHeap& pool = s.candidates;
  MinHeap& rejected = s.discarded;
  std::vector<NodeId>& chosen = s.selected;
  for (const NodeId c : ids) s.visited.test_and_set(c);
  for_each_distance(pairs, q, ids, [&](NodeId c, float d) { pool.push({c, d}); });
  if (options.extend_candidates && !ids.empty()) {
    s.visited.test_and_set(q);
    for (const NodeId c : ids) {
      graph.neighbors_snapshot(layer, c, s.extension_copy);
      std::size_t fresh = 0;  // the nodes new to the pool, in list order
      for (const NodeId h : s.extension_copy) {
        if (!s.visited.test_and_set(h)) s.extension_copy[fresh++] = h;
      }
      for_each_distance(pairs, q, std::span<const NodeId>(s.extension_copy.data(), fresh),
                        [&](NodeId h, float d) { pool.push({h, d}); });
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
    for_each_distance(pairs, e.node, chosen, [&](NodeId, float x) {
      if (x < nearest_chosen) nearest_chosen = x;
    });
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
template <class Pairs>
void select_nearest(NodeId q, std::uint64_t m, std::span<const NodeId> ids, ScratchBuffers& s,
                    Pairs&& pairs) {
  for_each_distance(pairs, q, ids, [&](NodeId c, float d) { s.candidates.push({c, d}); });
  while (s.selected.size() < m && !s.candidates.empty()) s.selected.push_back(s.candidates.pop().node);
  s.candidates.clear();
}

}  // namespace kavrel::hnsw
