// Insertion of one node into an HNSW index, safe alongside other insertions.
//
// The published insertion, adapted to concurrent use: the entry point is
// read once at the start; the node descends greedily (beam ef_init) from the
// entry level to just above its own level, then on each of its layers
// searches with beam ef_construction, chooses m neighbours, links to them,
// and shrinks every neighbour list that grew past its cap. Lists are copied
// before distances are computed, so no lock is held during a kernel call;
// a shrink's length check, copy, reselection and replacement are separate
// steps, so a link another thread adds in between can be overwritten (it is
// then gone from that list but stays in the other node's list).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "core/hnsw/mod.hpp"
#include "core/hnsw/scratch.hpp"
#include "core/hnsw/search_layer.hpp"
#include "core/hnsw/select_neighbors.hpp"
#include "utils/chacha.hpp"

namespace kavrel::hnsw {

/// A random level: floor(-ln(u) * m_l) for u uniform in (0, 1) with 53
/// random bits (0 replaced by the smallest normal double), saturated to
/// u64, then capped at max_layers - 1 (max_layers >= 1).
template <class Rng>
std::uint64_t draw_level(Rng& rng, double m_l, std::uint64_t max_layers) {
  double u = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
  u = std::max(u, std::numeric_limits<double>::min());
  const std::uint64_t level = saturate_u64(std::floor(-std::log(u) * m_l));
  return std::min(level, max_layers - 1);
}

/// A dataset node as the query of a layer search: distances through the
/// state's cached pair distance.
template <class T, class D>
struct NodeQuery {
  HNSWState<T, D>& state;
  NodeId q;
  void distances(std::span<const NodeId> ids, float* out) { state.distances(q, ids, out); }
};

/// Inserts node q into `state`, using the thread's clear buffers `s` (left
/// clear) and generator `rng`. Faults on ids or layers out of range, which
/// only a corrupt index file can produce.
template <class T, class D, class Rng>
void insert(HNSWState<T, D>& state, NodeId q, ScratchBuffers& s, Rng& rng) {
  const HNSWConfig& config = state.config();
  HGraph& graph = state.graph();
  s.ensure_capacity(state.size());

  const std::optional<EntryNode> entry = state.entry_point().get();
  const std::uint64_t level = draw_level(rng, config.m_l, state.max_layers());
  if (!entry) {
    state.entry_point().try_update(level, q);
    s.clear();
    return;
  }
  s.nearest_neighbors.push({entry->node, state.distance(q, entry->node)});
  NodeQuery<T, D> query{state, q};
  const Beam descent{config.ef_init, config.strict_ef, config.proximity_threshold};
  const Beam construction{config.ef_construction, config.strict_ef, config.proximity_threshold};
  for (std::uint64_t layer = entry->level; layer > level; --layer) search_layer(graph, layer, descent, s, query);

  // Chooses neighbours of `node` on `layer` from `ids` into s.selected.
  auto choose = [&](NodeId node, std::uint64_t layer, std::uint64_t m, std::span<const NodeId> ids) {
    s.selected.clear();
    const bool by_threshold = layer == 0 && config.threshold_based_neighbourhood;
    if (by_threshold || config.use_heuristic) {
      const SelectionOptions options{by_threshold ? SelectionRule::threshold : SelectionRule::heuristic,
                                     config.extend_candidates, config.keep_pruned_connections,
                                     config.proximity_threshold};
      select_neighbors(graph, node, layer, m, ids, options, s, state);
    } else {
      select_nearest(node, m, ids, s, state);
    }
  };

  const std::uint64_t top = std::min(entry->level, level);
  for (std::uint64_t layer = top + 1; layer-- > 0;) {
    search_layer(graph, layer, construction, s, query);
    s.candidate_ids.clear();
    for (const ScoredNode& e : s.nearest_neighbors.storage()) s.candidate_ids.push_back(e.node);
    choose(q, layer, config.m, s.candidate_ids);
    for (const NodeId e : s.selected) graph.add_edge(layer, e, q);

    // Shrink every new neighbour whose list outgrew the layer's cap.
    s.candidate_ids.assign(s.selected.begin(), s.selected.end());
    const std::uint64_t cap = layer > 0 ? config.m_max : config.m_max0;
    for (const NodeId e : s.candidate_ids) {
      if (graph.neighbors_len(layer, e) <= cap) continue;
      graph.neighbors_snapshot(layer, e, s.neighbor_copy);
      choose(e, layer, cap, s.neighbor_copy);
      graph.set_neighbourhood(layer, e, s.selected);
    }
    s.candidate_ids.clear();
    // nearest_neighbors stays: it is the entry set of the layer below.
  }
  state.entry_point().try_update(level, q);
  s.clear();
}

}  // namespace kavrel::hnsw
