// Seeded random edge lists for the graph and edge-store benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/edge.hpp"
#include "utils/chacha.hpp"

namespace bench {

/// `count` edges between uniform random nodes below `n`, each weighing a
/// distance in [0, 1); the same seed always gives the same list.
inline std::vector<kavrel::Edge> random_edges(std::uint64_t n, std::uint64_t count,
                                              std::uint64_t seed) {
  kavrel::ChaCha12Rng rng = kavrel::ChaCha12Rng::from_seed(seed);
  std::vector<kavrel::Edge> edges(count);
  for (kavrel::Edge& e : edges) {
    e.source = rng.below(n);
    e.target = rng.below(n);
    e.weight = static_cast<float>(rng.next_u32() >> 8) / 16777216.0f;
  }
  return edges;
}

}  // namespace bench
