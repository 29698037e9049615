// Splitting communities that are not connected.
#pragma once

#include <cstdint>
#include <span>

#include "core/leiden/level_graph.hpp"

namespace kavrel {

/// Gives every connected part of a community (connected through edges
/// between its own members) a community of its own. `membership` holds dense
/// ids below `count`; the part holding a community's lowest node keeps its id,
/// and the other parts get the ids count, count + 1, ... in the order of their
/// lowest nodes. Returns the new number of communities.
///
/// Local moving only scores a move above the plain weight to the own
/// community, so a node left without edges into its community never moves
/// out; when refinement then merges nothing, the level is aggregated whole and
/// a community can end disconnected. Splitting it only raises the quality
/// (its parts share no edge, only the penalty term).
template <class Id>
std::uint64_t leiden_split_disconnected(const LevelGraph<Id>& graph, std::span<std::uint64_t> membership,
                                        std::uint64_t count);

}  // namespace kavrel
