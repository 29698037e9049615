// Local moving: the first step of every level of community detection.
#pragma once

#include <cstdint>
#include <span>

#include "core/leiden/level_graph.hpp"
#include "utils/chacha.hpp"

namespace kavrel {

/// Moves single nodes of `graph` between the communities of `partition`
/// (ids below graph.n(), changed in place) while a move raises the quality
/// with node weights `weights` and `resolution` (the effective one, already
/// scaled for the quality function). Nodes are visited from
/// a queue that starts as a random permutation drawn from `rng`; a node that
/// moves puts its settled neighbours outside its new community back on the
/// queue. A node moves only when some community scores strictly above its
/// plain edge weight to its own community, the earliest best candidate
/// winning. Returns whether any node changed community.
template <class Id>
bool leiden_move_nodes(const LevelGraph<Id>& graph, std::span<const float> weights,
                       std::span<std::uint64_t> partition, float resolution, ChaCha12Rng& rng);

}  // namespace kavrel
