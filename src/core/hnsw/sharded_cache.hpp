// ShardedCache: the bounded pair-distance cache of an HNSW build.
//
// Maps a node pair (lo <= hi) to its f32 distance. The shard count is the
// smallest power of two at or above the requested count (0 and 1 give one
// shard), and the pair (lo, hi) lives in shard lo & mask, so every pair that
// shares its smaller id is in one shard. Each shard holds at most
// capacity / shard count entries (at least one).
//
// A shard is a set-associative table: a pair hashes to one 64-byte bucket of
// up to five entries, and a full bucket evicts its entries in turn. Lookups
// take no lock: each bucket carries a sequence word that a writer makes odd
// while it changes the bucket, and a reader retries when the word moved
// under it. Writers of one bucket exclude each other through the same word.
// So a lookup returns the value last inserted for the pair while the bucket
// still holds it, or nothing; which entries are evicted changes no result.
//
// Memory: the tables come zeroed from the system, which hands out zero pages
// lazily, so a large table costs memory only where entries land; and all
// tables together never take more than a quarter of physical memory,
// whatever capacity is asked for. The cache only saves work, and a capacity
// beyond the machine (a setting or a loaded file can ask for terabytes)
// would otherwise end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "core/hnsw/graph.hpp"
#include "core/hnsw/pair_hash.hpp"
#include "utils/prefetch.hpp"

namespace kavrel::hnsw {

class ShardedCache {
 public:
  /// `capacity` entries in all over `shards` shards. `nodes` is the number
  /// of items: shards no id can reach are not allocated, and no shard gets
  /// more room than there are pairs. Faults when `shards` exceeds 2^63.
  ShardedCache(std::uint64_t capacity, std::uint64_t shards, std::uint64_t nodes);

  /// The cached distance of (lo, hi), lo <= hi, or nothing.
  std::optional<float> find(NodeId lo, NodeId hi) const noexcept;

  /// Starts loading the bucket of (lo, hi) into the cache.
  void prefetch(NodeId lo, NodeId hi) const noexcept { prefetch_line(&bucket_of(lo, hi)); }

  /// The same, for a bucket about to be written.
  void prefetch_for_write(NodeId lo, NodeId hi) const noexcept { prefetch_line_for_write(&bucket_of(lo, hi)); }

  /// Stores (lo, hi) -> d, replacing an earlier value for the pair.
  void insert(NodeId lo, NodeId hi, float d) noexcept;

  /// Forgets every entry, as a new cache, and gives back the memory the
  /// entries took. Only while no other thread uses the cache.
  void clear() noexcept;

  std::uint64_t shard_count() const noexcept { return mask_ + 1; }
  std::uint64_t mask() const noexcept { return mask_; }
  /// The most entries any shard may hold.
  std::uint64_t shard_capacity() const noexcept { return shard_capacity_; }
  /// Entries shard s has room for (at most shard_capacity()).
  std::size_t shard_slots(std::uint64_t s) const noexcept;

 private:
  static constexpr std::uint32_t kMaxWays = 5;

  // version: even while stable, odd while a writer changes the bucket.
  // Entry w: words[3w] = lo, words[3w + 1] = ~hi, words[3w + 2] = distance
  // bits; all zero = empty (~hi is never 0: ids stay below 2^32 - 1).
  struct alignas(64) Bucket {
    std::uint32_t version;
    std::uint32_t words[3 * kMaxWays];
  };

  // Zeroed, cache-line-aligned buckets from calloc (freed with the shard).
  struct Free {
    void operator()(void* raw) const noexcept { std::free(raw); }
  };

  struct Shard {
    std::unique_ptr<void, Free> raw;  // the allocation; buckets lie inside it
    Bucket* buckets = nullptr;
    std::size_t bucket_count = 0;
    std::uint32_t ways = 0;

    /// A zeroed allocation of bucket_count + 1 buckets (room to start the
    /// table on a cache line), or null when the system has no memory.
    void* new_table() const noexcept;
    /// Takes `zeroed`, an allocation from new_table(), as raw, and starts
    /// the table on its first cache line.
    void adopt(void* zeroed) noexcept;
  };

  Bucket& bucket_of(NodeId lo, NodeId hi) const noexcept {
    const Shard& shard = shards_[lo & mask_];
    const auto index = static_cast<std::size_t>(
        (static_cast<unsigned __int128>(pair_hash(lo, hi)) * shard.bucket_count) >> 64);
    return shard.buckets[index];
  }

  std::uint64_t mask_ = 0;
  std::uint64_t shard_capacity_ = 1;
  std::vector<Shard> shards_;  // the reachable ones: indices below min(count, nodes)
};

}  // namespace kavrel::hnsw
