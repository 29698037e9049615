#include "core/hnsw/proximity_edges.hpp"

#include <utility>

#include "core/hnsw/pair_hash.hpp"

namespace kavrel::hnsw {

namespace {

constexpr std::size_t kMinSlots = 16;

/// The shard takes the hash's top byte, the slot its low bits.
std::size_t shard_of(std::uint64_t hash) noexcept { return static_cast<std::size_t>(hash >> 56); }

std::size_t probe_start(std::uint64_t hash, std::size_t slots) noexcept {
  return static_cast<std::size_t>(hash) & (slots - 1);
}

}  // namespace

void ProximityEdges::grow(Shard& shard) {
  const std::size_t slots = shard.keys.empty() ? kMinSlots : 2 * shard.keys.size();
  std::vector<std::uint64_t> keys(slots, kEmpty);
  std::vector<float> values(slots);
  for (std::size_t i = 0; i < shard.keys.size(); ++i) {
    const std::uint64_t key = shard.keys[i];
    if (key == kEmpty) continue;
    const auto lo = static_cast<NodeId>(key >> 32);
    const auto hi = static_cast<NodeId>(key);
    std::size_t s = probe_start(pair_hash(lo, hi), slots);
    while (keys[s] != kEmpty) s = (s + 1) & (slots - 1);
    keys[s] = key;
    values[s] = shard.values[i];
  }
  shard.keys = std::move(keys);
  shard.values = std::move(values);
}

void ProximityEdges::insert(NodeId lo, NodeId hi, float d) {
  const std::uint64_t hash = pair_hash(lo, hi);
  const std::uint64_t key = pair_key(lo, hi);
  Shard& shard = shards_[shard_of(hash)];
  // The shard's mutex alone: guards its table.
  std::lock_guard guard(shard.lock);
  // Keep the load at most one half, so probes stay short.
  if (2 * (shard.used + 1) > shard.keys.size()) grow(shard);
  const std::size_t mask = shard.keys.size() - 1;
  for (std::size_t s = probe_start(hash, shard.keys.size());; s = (s + 1) & mask) {
    if (shard.keys[s] == key) {
      shard.values[s] = d;
      return;
    }
    if (shard.keys[s] == kEmpty) {
      shard.keys[s] = key;
      shard.values[s] = d;
      ++shard.used;
      return;
    }
  }
}

std::size_t ProximityEdges::size() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    // Each shard's mutex in turn, never two at once.
    std::lock_guard guard(shard.lock);
    total += shard.used;
  }
  return total;
}

void ProximityEdges::clear() noexcept {
  for (Shard& shard : shards_) {
    // The shard's mutex alone: guards its table.
    std::lock_guard guard(shard.lock);
    std::vector<std::uint64_t>().swap(shard.keys);
    std::vector<float>().swap(shard.values);
    shard.used = 0;
  }
}

ProximityEdges& ProximityEdges::operator=(ProximityEdges&& other) noexcept {
  // No lock: neither map is in use by another thread (see the declaration).
  for (std::size_t c = 0; c < kShards; ++c) {
    Shard& to = shards_[c];
    Shard& from = other.shards_[c];
    to.keys = std::exchange(from.keys, {});
    to.values = std::exchange(from.values, {});
    to.used = std::exchange(from.used, 0);
  }
  return *this;
}

std::vector<std::vector<Edge>> ProximityEdges::shard_edges() const {
  std::vector<std::vector<Edge>> chunks;
  chunks.reserve(kShards);
  for_each_chunk([&](std::span<const Edge> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); });
  return chunks;
}

void ProximityEdges::for_each_chunk(FunctionRef<void(std::span<const Edge>)> fn) const {
  std::vector<Edge> chunk;
  for (const Shard& shard : shards_) {
    {
      // Each shard's mutex in turn, never two at once, and none while `fn` runs.
      std::lock_guard guard(shard.lock);
      chunk.clear();
      chunk.reserve(shard.used);
      for (std::size_t i = 0; i < shard.keys.size(); ++i) {
        if (shard.keys[i] == kEmpty) continue;
        chunk.push_back({shard.keys[i] >> 32, shard.keys[i] & 0xFFFFFFFFu, shard.values[i]});
      }
    }
    fn(chunk);
  }
}

}  // namespace kavrel::hnsw
