#include "core/hnsw/sharded_cache.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/hnsw/backoff.hpp"
#include "utils/fault.hpp"
#include "utils/system_memory.hpp"

namespace kavrel::hnsw {

namespace {

using Word = std::atomic_ref<std::uint32_t>;

/// Number of pairs (lo <= hi) among n items, saturating.
std::uint64_t pair_count(std::uint64_t n) noexcept {
  const unsigned __int128 pairs = static_cast<unsigned __int128>(n) * (n + 1) / 2;
  return pairs > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(pairs);
}

/// Buckets each of `shards` tables may have so that all of them stay within
/// a quarter of physical memory (no bound when the system does not say).
std::uint64_t bucket_budget(std::size_t shards, std::size_t bucket_bytes) noexcept {
  const std::uint64_t memory = physical_memory_bytes();
  if (memory == 0 || shards == 0) return UINT64_MAX;
  return std::max<std::uint64_t>(memory / 4 / bucket_bytes / shards, 1);
}

}  // namespace

ShardedCache::ShardedCache(std::uint64_t capacity, std::uint64_t shards, std::uint64_t nodes) {
  if (shards > (std::uint64_t{1} << 63)) {
    fault("cache_shards " + std::to_string(shards) + " has no power of two within 64 bits");
  }
  const std::uint64_t count = std::bit_ceil(std::max<std::uint64_t>(shards, 1));
  mask_ = count - 1;
  shard_capacity_ = std::max<std::uint64_t>(capacity / count, 1);
  const std::uint64_t slots = std::min(shard_capacity_, pair_count(nodes));
  shards_.resize(std::min(count, nodes));
  const std::uint64_t budget = bucket_budget(shards_.size(), sizeof(Bucket));
  for (Shard& shard : shards_) {
    shard.ways = static_cast<std::uint32_t>(std::min<std::uint64_t>(slots, kMaxWays));
    shard.bucket_count = static_cast<std::size_t>(std::min(slots / shard.ways, budget));
    void* zeroed = shard.new_table();
    if (zeroed == nullptr) throw std::bad_alloc();
    shard.adopt(zeroed);
  }
}

void* ShardedCache::Shard::new_table() const noexcept { return std::calloc(bucket_count + 1, sizeof(Bucket)); }

void ShardedCache::Shard::adopt(void* zeroed) noexcept {
  raw.reset(zeroed);
  const auto start = reinterpret_cast<std::uintptr_t>(zeroed);
  buckets = reinterpret_cast<Bucket*>((start + alignof(Bucket) - 1) & ~(alignof(Bucket) - 1));
}

void ShardedCache::clear() noexcept {
  for (Shard& shard : shards_) {
    // A fresh zeroed table costs memory only where entries will land, as
    // at construction; only when the system has none is the old one zeroed.
    if (void* zeroed = shard.new_table()) {
      shard.adopt(zeroed);
    } else {
      std::memset(static_cast<void*>(shard.buckets), 0, shard.bucket_count * sizeof(Bucket));
    }
  }
}

std::size_t ShardedCache::shard_slots(std::uint64_t s) const noexcept {
  if (s >= shards_.size()) return 0;
  return shards_[s].bucket_count * shards_[s].ways;
}

std::optional<float> ShardedCache::find(NodeId lo, NodeId hi) const noexcept {
  Bucket& b = bucket_of(lo, hi);
  const std::uint32_t ways = shards_[lo & mask_].ways;
  Word version(b.version);
  for (unsigned spins = 0;; ++spins) {
    const std::uint32_t before = version.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
      spin_backoff(spins);
      continue;
    }
    std::optional<std::uint32_t> bits;
    for (std::uint32_t w = 0; w < ways; ++w) {
      std::uint32_t* e = b.words + 3 * w;
      if (Word(e[0]).load(std::memory_order_acquire) == lo &&
          Word(e[1]).load(std::memory_order_acquire) == ~hi) {
        bits = Word(e[2]).load(std::memory_order_acquire);
      }
    }
    // Acquire loads of the entries (of release stores) keep the second
    // version read after them: had a writer's store been seen, its odd
    // version is seen too. Plain moves on x86.
    if (version.load(std::memory_order_relaxed) == before) {
      if (!bits) return std::nullopt;
      return std::bit_cast<float>(*bits);
    }
  }
}

void ShardedCache::insert(NodeId lo, NodeId hi, float d) noexcept {
  Bucket& b = bucket_of(lo, hi);
  const std::uint32_t ways = shards_[lo & mask_].ways;
  Word version(b.version);
  // The bucket's sequence word doubles as its writer lock (odd = held); it
  // guards this bucket's entries only, and no other lock is taken inside.
  std::uint32_t held = version.load(std::memory_order_relaxed);
  for (unsigned spins = 0; (held & 1) != 0 ||
                           !version.compare_exchange_weak(held, held + 1, std::memory_order_acquire,
                                                          std::memory_order_relaxed);
       ++spins) {
    spin_backoff(spins);
    held = version.load(std::memory_order_relaxed);
  }
  std::uint32_t slot = ways;  // the pair's entry, else the first empty one
  for (std::uint32_t w = 0; w < ways && slot == ways; ++w) {
    if (b.words[3 * w] == lo && b.words[3 * w + 1] == ~hi) slot = w;
  }
  for (std::uint32_t w = 0; w < ways && slot == ways; ++w) {
    if (b.words[3 * w] == 0 && b.words[3 * w + 1] == 0) slot = w;
  }
  if (slot == ways) slot = (held >> 1) % ways;  // full: evict in turn
  std::uint32_t* e = b.words + 3 * slot;
  Word(e[0]).store(lo, std::memory_order_release);
  Word(e[1]).store(~hi, std::memory_order_release);
  Word(e[2]).store(std::bit_cast<std::uint32_t>(d), std::memory_order_release);
  version.store(held + 2, std::memory_order_release);
}

}  // namespace kavrel::hnsw
