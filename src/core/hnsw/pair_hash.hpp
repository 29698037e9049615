// The hash of a node pair, shared by the distance cache and the edge map.
#pragma once

#include <cstdint>

#include "core/hnsw/graph.hpp"

namespace kavrel::hnsw {

/// The pair as one 64-bit key: smaller id in the high half.
inline std::uint64_t pair_key(NodeId lo, NodeId hi) noexcept {
  return (std::uint64_t{lo} << 32) | hi;
}

/// All 64 bits depend on both ids (a multiply-xorshift finaliser), so callers
/// may take their bucket from any bits.
inline std::uint64_t pair_hash(NodeId lo, NodeId hi) noexcept {
  std::uint64_t h = pair_key(lo, hi);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace kavrel::hnsw
