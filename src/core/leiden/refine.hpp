// Refinement: splits every community of a level into sub-communities that
// are well connected inside it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/leiden/level_graph.hpp"
#include "utils/chacha.hpp"

namespace kavrel {

struct Refinement {
  std::vector<std::uint64_t> ids;  // sub-community of every level node, dense
  std::uint64_t count = 0;         // number of sub-communities
};

/// Refines `partition` (dense ids below `n_communities`) of `graph` with
/// node weights `weights`. Communities are taken in id order; in each, every
/// node starts alone, and the nodes, visited in a random order drawn from
/// `rng`, that are still alone and well connected to the rest of their
/// community join a randomly drawn well-connected sub-community of a
/// neighbour (draw weight exp(gain / beta) over non-negative gains, the best
/// one when that total is infinite or NaN). Sub-community ids of one
/// community are consecutive and follow the communities' order.
///
/// Every sub-community lies inside one community and is connected. Faults
/// when a node has nothing to draw from, which negative edge weights or a
/// negative `resolution` can cause.
template <class Id>
Refinement leiden_refine(const LevelGraph<Id>& graph, std::span<const float> weights,
                         std::span<const std::uint64_t> partition, std::uint64_t n_communities,
                         float resolution, double beta, ChaCha12Rng& rng);

}  // namespace kavrel
