// Aggregation: collapses every refined sub-community of a level into one
// node of the next level.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/leiden/level_graph.hpp"

namespace kavrel {

/// Graph, node weights and starting partition of one level.
template <class Id>
struct LeidenLevel {
  LevelGraph<Id> graph;
  std::vector<float> weights;
  std::vector<std::uint64_t> partition;
};

/// The next level: node a stands for the level nodes v with refined[v] = a
/// (dense ids below `n_refined`), weighs the sum of their weights, and starts
/// in the community `partition` gives its lowest member. Two aggregates are
/// joined by one edge carrying the summed weight of all level edges between
/// them; edges inside an aggregate are dropped, so the graph has no
/// self-loops.
template <class Id>
LeidenLevel<Id> leiden_aggregate(const LevelGraph<Id>& graph, std::span<const float> weights,
                             std::span<const std::uint64_t> partition,
                             std::span<const std::uint64_t> refined, std::uint64_t n_refined);

}  // namespace kavrel
