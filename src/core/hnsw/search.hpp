// Approximate k-nearest-neighbour queries against a built HNSW index.
//
// A query is an outside item, not a node: its distances come straight from
// the kernel (query first, dataset item second), without the build's cache,
// so searching never adds a proximity edge and writes nothing in the state.
// Each query descends from the entry point with the full beam ef on every
// layer: relaxed by proximity_threshold above layer 0, and on layer 0
// unless strict_ef is set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/hnsw/mod.hpp"
#include "core/hnsw/scratch.hpp"
#include "core/hnsw/search_layer.hpp"
#include "core/neighbor.hpp"
#include "core/parallel.hpp"
#include "utils/progress/progress_bar.hpp"
#include "utils/result.hpp"

namespace kavrel::hnsw {

inline constexpr const char* kNotBuilt = "Index has not been built yet. Call build() before search().";

namespace search {

/// The query buffers of this thread, apart from the build's SCRATCH, so a
/// query and an insertion never share buffers. Made on the thread's first
/// query and reused by every later one, of any state.
inline thread_local ScratchSlot SCRATCH;

}  // namespace search

/// An outside item as the query of a layer search. Every id is checked
/// against the dataset before the kernel reads its item: the thread's
/// visited set may be larger than this dataset.
template <class T, class D>
struct ItemQuery {
  const HNSWState<T, D>& state;
  const T& item;

  void distances(std::span<const NodeId> ids, float* out) const {
    for (const NodeId id : ids) {
      state.check_node(id);
      state.pairs().prefetch(id);
    }
    for (std::size_t k = 0; k < ids.size(); ++k) out[k] = state.pairs().query(item, ids[k]);
  }
};

/// The min(k, |W|) nearest nodes of the final result set W of one query, as
/// (node, distance), nearest first by the total order of f32 (equal
/// distances by ascending node). Empty when the index has no entry point.
/// Uses the clear buffers `s` and leaves them clear. Faults on a node or
/// layer outside the index.
template <class T, class D>
std::vector<Neighbor> search_query(const HNSWState<T, D>& state, const T& query, std::uint64_t k,
                                   std::uint64_t ef, ScratchBuffers& s) {
  const std::optional<EntryNode> entry = state.entry_point().get();
  if (!entry) return {};
  const HNSWConfig& config = state.config();
  const ItemQuery<T, D> item{state, query};
  float d = 0;
  item.distances(std::span(&entry->node, 1), &d);
  s.nearest_neighbors.push({entry->node, d});
  // strict_ef binds on layer 0 only; above it the beam is always relaxed.
  const Beam upper{ef, false, config.proximity_threshold};
  const Beam base{ef, config.strict_ef, config.proximity_threshold};
  for (std::uint64_t layer = entry->level; layer > 0; --layer) search_layer(state.graph(), layer, upper, s, item);
  search_layer(state.graph(), 0, base, s, item);

  std::vector<Neighbor> nearest;
  nearest.reserve(s.nearest_neighbors.size());
  for (const ScoredNode& e : s.nearest_neighbors.storage()) nearest.emplace_back(e.node, e.distance);
  s.nearest_neighbors.clear();
  keep_nearest(nearest, static_cast<std::size_t>(std::min<std::uint64_t>(k, nearest.size())));
  std::sort(nearest.begin(), nearest.end(), closer);
  return nearest;
}

/// The neighbour lists of every query, in query order (search_query with k
/// and ef), answered on a private pool of `threads` workers (0 = one per
/// logical processor), each with its thread's search::SCRATCH. `bar` (may
/// be null) advances by one per query.
/// Errors: the state is not built (kNotBuilt); nothing runs then.
/// Faults: a worker pool that cannot be built; a kernel fault; a node or
/// layer outside the index.
template <class T, class D>
Result<std::vector<std::vector<Neighbor>>> parallel_search(const HNSWState<T, D>& state,
                                                           std::span<const T> queries, std::uint64_t k,
                                                           std::uint64_t ef, std::uint64_t threads,
                                                           progress::ProgressBar* bar) {
  if (!state.is_built()) return fail(kNotBuilt);
  std::vector<std::vector<Neighbor>> lists(queries.size());
  parallel::with_pool(static_cast<std::size_t>(threads), [&] {
    parallel::parallel_for(0, queries.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        ScratchSlot::Lease lease = search::SCRATCH.lease(state.size(), ef, state.config().m_max);
        lists[i] = search_query(state, queries[i], k, ef, lease.buffers());
        if (bar != nullptr) bar->inc(1);
      }
    });
  });
  return lists;
}

}  // namespace kavrel::hnsw
