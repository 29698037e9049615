// Connected components of a CsrGraph, and the most populous id of a
// cluster-label list.
//
// Both functions are stateless: every call builds its union-find or counting
// table afresh and drops it before returning. The graph is only read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/csr_graph.hpp"

namespace kavrel {

/// Component id of every node (entry i belongs to node i). Components are
/// numbered 0, 1, 2, ... in the order of their lowest node, so node 0 always
/// has id 0. Weights are ignored (an edge of weight 0 or NaN still connects
/// its ends) and self-loops join nothing. Linear in nodes plus entries.
std::vector<std::uint64_t> find_connected_components(const CsrGraph& graph);

struct ClusterSize {
  std::uint64_t id;
  std::uint64_t size;

  friend bool operator==(const ClusterSize&, const ClusterSize&) = default;
};

/// The id carried by the most nodes and its count. Ties go to the smallest
/// id; an empty list gives {0, 0}.
ClusterSize largest_cluster(std::span<const std::uint64_t> clusters);

}  // namespace kavrel
