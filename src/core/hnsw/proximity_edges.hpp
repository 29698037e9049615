// The proximity-edge map of an HNSW index: every computed pair whose
// distance fell below the threshold, keyed (smaller id, larger id).
//
// A concurrent hash map: 256 shards chosen by the pair's hash, each an
// open-addressing table (linear probing) behind its own mutex. Insertion
// replaces the value of a pair already present. Iteration walks the shards
// in order and each shard's table in slot order: "the map's own order",
// which depends on the hash layout, not on insertion order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/edge.hpp"
#include "core/hnsw/graph.hpp"
#include "utils/function_ref.hpp"

namespace kavrel::hnsw {

class ProximityEdges {
 public:
  ProximityEdges() = default;
  /// Take the other map's pairs, in its order, and leave it empty. Only
  /// while no other thread uses either map.
  ProximityEdges(ProximityEdges&& other) noexcept { *this = std::move(other); }
  ProximityEdges& operator=(ProximityEdges&& other) noexcept;

  /// Stores (lo, hi) -> d; lo <= hi.
  void insert(NodeId lo, NodeId hi, float d);

  /// Number of pairs held.
  std::size_t size() const;

  /// Forgets every pair and gives back the memory of the tables.
  void clear() noexcept;

  /// The edges (lo, hi, d), one chunk per shard, in the map's order.
  std::vector<std::vector<Edge>> shard_edges() const;

  /// Calls `fn` with the edges of each shard in turn, in the map's order,
  /// each copied under its shard's lock into one reused buffer and handed
  /// over with no lock held: memory for the largest shard, not the map.
  void for_each_chunk(FunctionRef<void(std::span<const Edge>)> fn) const;

 private:
  static constexpr std::size_t kShards = 256;
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // no pair has two all-ones ids

  struct alignas(64) Shard {
    // Guards keys, values and used of this shard; no other lock is taken
    // while it is held.
    mutable std::mutex lock;
    std::vector<std::uint64_t> keys;  // pair_key, or kEmpty; size a power of two
    std::vector<float> values;
    std::size_t used = 0;
  };

  static void grow(Shard& shard);

  std::array<Shard, kShards> shards_;
};

}  // namespace kavrel::hnsw
