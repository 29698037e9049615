// HNSWState<T, D>: one HNSW index over one dataset with one kernel.
//
// The state owns the items, the kernel, the layered graph, the distance
// cache, the proximity-edge map, the entry point and its own copy of the
// configuration. During a build every worker shares it by reference without
// a lock of its own: what the workers change (graph, entry point, cache,
// edge map) synchronises internally, and the rest is read-only. The build is
// the only writer; afterwards the state is final and queries only read
// `data`, `kernel`, the graph and the entry point.
//
// The build reaches the kernel only through distance(), the cached pair
// distance: every pair it computes is cached, and recorded as a proximity
// edge when it falls strictly below proximity_threshold.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/distance.hpp"
#include "core/edge.hpp"
#include "core/hnsw/config.hpp"
#include "core/hnsw/distance_counts.hpp"
#include "core/hnsw/entry_point.hpp"
#include "core/hnsw/graph.hpp"
#include "core/hnsw/hnsw_index.hpp"
#include "core/hnsw/proximity_edges.hpp"
#include "core/hnsw/scratch.hpp"
#include "core/hnsw/sharded_cache.hpp"
#include "core/hnsw/stored_state.hpp"
#include "core/prepared_items.hpp"
#include "utils/fault.hpp"
#include "utils/result.hpp"

namespace kavrel::hnsw {

/// Saturating float-to-u64: NaN and negatives give 0, values at or above
/// 2^64 give 2^64 - 1.
inline std::uint64_t saturate_u64(double x) noexcept {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

/// Layers of a state over n items: ceil(ln n * m_l) + 2, with the ceiling
/// saturated to u64, the sum taken modulo 2^64 and a result of 0 raised to 1.
inline std::uint64_t layer_count(std::uint64_t n, double m_l) noexcept {
  const std::uint64_t c = saturate_u64(std::ceil(std::log(static_cast<double>(n)) * m_l));
  const std::uint64_t layers = c + 2;  // wraps for an absurd m_l
  return layers == 0 ? 1 : layers;
}

template <class T, Distance<T> D>
class HNSWState {
 public:
  using Item = T;

  /// A new, unbuilt state: layer_count(n, m_l) layers of empty lists, an
  /// empty cache (cache_capacity, cache_shards), no proximity edges, no
  /// entry point. Computes no distance and checks no setting. Faults when
  /// n exceeds kMaxNodes or cache_shards exceeds 2^63.
  HNSWState(std::vector<T> data, D kernel, const HNSWConfig& config)
      : HNSWState(std::move(data), std::move(kernel), config,
                  [&](std::uint64_t n) {
                    return HGraph(layer_count(n, config.m_l), n, config.m_max0, config.m_max);
                  }) {}

  /// A state loaded from an index file (stored_state.hpp): the stored
  /// configuration, graph, layer count, entry point, proximity edges (in
  /// file order, a later duplicate replacing an earlier one) and built flag,
  /// with an empty cache. `stored` has been checked against `data`.
  HNSWState(std::vector<T> data, D kernel, StoredState stored)
      : HNSWState(std::move(data), std::move(kernel), stored.config,
                  [&](std::uint64_t) { return std::move(stored.layers); }) {
    // Every field, named so that one added to the record and not taken here
    // fails to compile; the dataset size was checked against `data`.
    auto& [dataset_size, layers, entry_point, config, max_layers, proximity_edges, has_been_built] = stored;
    max_layers_ = max_layers;
    if (entry_point) entry_point_.try_update(entry_point->level, static_cast<NodeId>(entry_point->node));
    proximity_edges_ = std::move(proximity_edges);
    has_been_built_ = has_been_built;
  }

  HNSWState(const HNSWState&) = delete;
  HNSWState& operator=(const HNSWState&) = delete;

  /// The cached distance of nodes i and j; see the file comment. The kernel
  /// always gets the smaller id's item first, so (i, j) and (j, i) are one
  /// pair with one value. Faults when an id is n or more.
  float distance(NodeId i, NodeId j) {
    check_node(std::max(i, j));
    const NodeId lo = std::min(i, j);
    const NodeId hi = std::max(i, j);
    if (const std::optional<float> hit = cache_.find(lo, hi)) {
      counts_.count(false);
      return *hit;
    }
    const float d = pairs_(lo, hi);
    counts_.count(true);
    cache_.insert(lo, hi, d);
    if (d < config_.proximity_threshold) proximity_edges_.insert(lo, hi, d);
    return d;
  }

  /// out[k] = distance(a, ids[k]) for every k, with the same results,
  /// cache entries, edges and faults as asking one after another. The batch
  /// is looked up in three passes so that its memory accesses overlap:
  /// start loading every cache entry; read them, and for each miss start
  /// loading what the kernel reads; compute the misses. A fault names
  /// this call, as distance()'s names distance(), not the batch helper.
  void distances(NodeId a, std::span<const NodeId> ids, float* out) {
    const std::source_location where = std::source_location::current();
    for (std::size_t begin = 0; begin < ids.size(); begin += kDistanceBatch) {
      distances_batch(a, ids.subspan(begin, std::min(kDistanceBatch, ids.size() - begin)), out + begin, where);
    }
  }

  /// Copies of every list of a layer, or the out-of-range message.
  Result<LayerLists> get_layer(std::uint64_t layer) const {
    const std::uint64_t layers = graph_.layer_count();
    if (layer >= layers) {
      return fail("layer index " + std::to_string(layer) + " out of range: index has " +
                  std::to_string(layers) + " layers (0.." + std::to_string(layers == 0 ? 0 : layers - 1) +
                  ")");
    }
    return graph_.copy_layer(layer);
  }

  /// Faults unless `id` is one of the items; the fault names the caller.
  void check_node(NodeId id, std::source_location where = std::source_location::current()) const {
    if (id >= data_.size()) fault_node(id, where);
  }

  /// What the state's snapshot and index file hold, the graph and the
  /// proximity-edge map borrowed.
  StateView view() const {
    const std::optional<EntryNode> entry = entry_point_.get();
    std::optional<IndexEntryPoint> entry_point;
    if (entry) entry_point = IndexEntryPoint{entry->node, entry->level};
    return StateView{.dataset_size = size(),
                     .layers = graph_,
                     .entry_point = entry_point,
                     .config = config_,
                     .max_layers = max_layers_,
                     .proximity_edges = proximity_edges_,
                     .has_been_built = has_been_built_};
  }

  /// A snapshot: every list of every layer (each copied under its own
  /// lock), the entry point, the configuration, the layer count, the
  /// proximity edges in the map's order and the built flag.
  HNSWIndex index() const { return snapshot(view()); }

  /// Writes the index file of the snapshot, straight from the state
  /// (save_state): no snapshot is made.
  Result<void> save(const std::string& path) const { return save_state(view(), path); }

  std::span<const T> data() const noexcept { return data_; }
  const D& kernel() const noexcept { return kernel_; }
  const HNSWConfig& config() const noexcept { return config_; }
  std::uint64_t size() const noexcept { return data_.size(); }
  std::uint64_t max_layers() const noexcept { return max_layers_; }
  bool is_built() const noexcept { return has_been_built_; }
  void set_built(bool built) noexcept { has_been_built_ = built; }

  /// Back to what a new state holds, so that a later build is a fresh one:
  /// every list empty, no entry point, no proximity edges, an empty cache,
  /// zero distance counts, unbuilt. The items, the kernel, the
  /// configuration, the layer count and max_layers stay. Only while no
  /// build runs.
  void reset_to_unbuilt() noexcept {
    graph_.clear();
    cache_.clear();
    proximity_edges_.clear();
    entry_point_.clear();
    counts_.clear();
    has_been_built_ = false;
  }

  HGraph& graph() noexcept { return graph_; }
  const HGraph& graph() const noexcept { return graph_; }
  EntryPoint& entry_point() noexcept { return entry_point_; }
  const EntryPoint& entry_point() const noexcept { return entry_point_; }
  ProximityEdges& proximity_edges() noexcept { return proximity_edges_; }
  const ProximityEdges& proximity_edges() const noexcept { return proximity_edges_; }
  const ShardedCache& cache() const noexcept { return cache_; }
  /// The kernel's Pairs view of the state's items (core/prepared_items.hpp):
  /// how the build, on a cache miss, and a query reach the kernel.
  const PairsOf<T, D>& pairs() const noexcept { return pairs_; }
  DistanceCounts::Totals distance_counts() const noexcept { return counts_.totals(); }

 private:
  template <class MakeGraph>
  HNSWState(std::vector<T> data, D kernel, const HNSWConfig& config, MakeGraph make_graph)
      : data_(std::move(data)),
        kernel_(std::move(kernel)),
        config_(config),
        graph_(make_graph(data_.size())),
        cache_(config.cache_capacity, config.cache_shards, data_.size()),
        pairs_(std::span<const T>(data_), kernel_),
        max_layers_(graph_.layer_count()) {}

  void distances_batch(NodeId a, std::span<const NodeId> ids, float* out, std::source_location where) {
    for (const NodeId b : ids) {
      check_node(std::max(a, b), where);
      cache_.prefetch(std::min(a, b), std::max(a, b));
    }
    std::array<std::uint8_t, kDistanceBatch> misses;
    std::size_t n_misses = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const NodeId lo = std::min(a, ids[k]);
      const NodeId hi = std::max(a, ids[k]);
      if (const std::optional<float> hit = cache_.find(lo, hi)) {
        counts_.count(false);
        out[k] = *hit;
      } else {
        cache_.prefetch_for_write(lo, hi);
        pairs_.prefetch(ids[k]);
        misses[n_misses++] = static_cast<std::uint8_t>(k);
      }
    }
    for (std::size_t m = 0; m < n_misses; ++m) {
      // distance() looks the pair up again: the batch may hold it twice.
      out[misses[m]] = distance(a, ids[misses[m]]);
    }
  }

  [[noreturn]] void fault_node(NodeId id, std::source_location where) const {
    fault("node " + std::to_string(id) + " out of range for a dataset of " + std::to_string(data_.size()) +
              " items",
          where);
  }

  std::vector<T> data_;
  D kernel_;
  HNSWConfig config_;
  HGraph graph_;
  ShardedCache cache_;
  PairsOf<T, D> pairs_;  // reads data_ and kernel_, declared above it
  ProximityEdges proximity_edges_;
  EntryPoint entry_point_;
  std::uint64_t max_layers_;
  bool has_been_built_ = false;
  DistanceCounts counts_;
};

}  // namespace kavrel::hnsw
