/*
 * Checks connected-component labelling and the largest-cluster query. The components helper builds
 * a CsrGraph from an edge list and labels it. Table cases fix the numbering rule. A randomized
 * test compares the labels with an independent breadth-first labeller that scans start nodes in
 * the same ascending order. The largest_cluster cases check the returned count, the tie rule, and
 * both small and sparse ids.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/connected_components.hpp"

namespace kavrel {
namespace {

using Labels = std::vector<std::uint64_t>;

// The weight flags are fixed here; the "weights ignored" case shows that a zero or NaN weight
// still joins its two nodes.
std::vector<std::uint64_t> components(std::uint64_t n, const std::vector<Edge>& edges) {
  return find_connected_components(CsrGraph::build(n, edges, true, true));
}

struct ComponentsCase {
  const char* name;
  std::uint64_t n;
  std::vector<Edge> edges;
  Labels expected;
};

TEST(FindConnectedComponents, NumbersComponentsByLowestNode) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each expected vector holds one label per node, and labels count up from 0 as nodes are scanned
  // in ascending order. In "one edge among isolated nodes", node 3 takes node 0's label 0, and
  // node 4 gets the next free label, 3.
  const std::vector<ComponentsCase> cases = {
      {"two chains", 6, {{0, 1, 0.9f}, {1, 2, 0.8f}, {3, 4, 0.7f}, {4, 5, 0.6f}}, {0, 0, 0, 1, 1, 1}},
      {"one edge among isolated nodes", 5, {{3, 0, 0.5f}}, {0, 1, 2, 0, 3}},
      {"no nodes", 0, {}, {}},
      {"no edges", 4, {}, {0, 1, 2, 3}},
      {"self-loops join nothing", 3, {{0, 0, 0.1f}, {1, 1, 0.1f}, {2, 2, 0.1f}}, {0, 1, 2}},
      {"duplicates and both directions", 4, {{2, 1, 0.1f}, {1, 2, 0.1f}, {2, 1, 0.3f}}, {0, 1, 1, 2}},
      {"weights ignored", 4, {{0, 3, 0.0f}, {1, 2, nan}}, {0, 1, 1, 0}},
      {"lowest node reached late", 5, {{4, 1, 0.1f}, {1, 3, 0.1f}, {0, 2, 0.1f}}, {0, 1, 0, 1, 1}},
      {"chain built from the top", 5, {{3, 4, 0.1f}, {2, 3, 0.1f}, {1, 2, 0.1f}, {0, 1, 0.1f}},
       {0, 0, 0, 0, 0}},
  };
  for (const ComponentsCase& c : cases) {
    EXPECT_EQ(components(c.n, c.edges), c.expected) << c.name;
  }
}

// Breadth-first labelling over an adjacency list built straight from the
// edges, visiting start nodes in ascending order.
Labels bfs_labels(std::uint64_t n, const std::vector<Edge>& edges) {
  std::vector<std::vector<std::uint64_t>> adjacent(n);
  for (const Edge& e : edges) {
    adjacent[e.source].push_back(e.target);
    adjacent[e.target].push_back(e.source);
  }
  // The maximum value marks unvisited nodes, and it cannot collide with a real label, since every
  // label is below n.
  const std::uint64_t unset = std::numeric_limits<std::uint64_t>::max();
  Labels labels(n, unset);
  std::uint64_t next = 0;
  for (std::uint64_t start = 0; start < n; ++start) {
    if (labels[start] != unset) continue;
    std::vector<std::uint64_t> queue = {start};
    labels[start] = next;
    // Advancing a head index instead of popping keeps the queue a plain vector, and the loop ends
    // once head passes every node pushed for this component. A self-loop pushes nothing because
    // its node is already labelled.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      for (const std::uint64_t v : adjacent[queue[head]]) {
        if (labels[v] == unset) {
          labels[v] = next;
          queue.push_back(v);
        }
      }
    }
    ++next;
  }
  return labels;
}

TEST(FindConnectedComponents, AgreesWithBreadthFirstSearchOnRandomGraphs) {
  std::mt19937_64 gen(12345);
  // With n = 1 every edge is a self-loop, and with edge_count 0 every node is its own component.
  for (const std::uint64_t n : {1u, 2u, 50u, 300u}) {
    for (const std::size_t edge_count : {0u, 20u, 150u, 600u}) {
      std::uniform_int_distribution<std::uint64_t> node(0, n - 1);
      std::vector<Edge> edges;
      for (std::size_t k = 0; k < edge_count; ++k) edges.push_back({node(gen), node(gen), 1.0f});
      EXPECT_EQ(components(n, edges), bfs_labels(n, edges)) << n << " nodes, " << edge_count << " edges";
    }
  }
}

TEST(LargestCluster, ReturnsMostPopulousIdWithTiesToSmallest) {
  const std::uint64_t big = std::uint64_t{1} << 63;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Each pair holds the input labels and the expected {id, count}. The most frequent id wins, the
  // smallest id wins a tie, and an empty list gives {0, 0}.
  const std::vector<std::pair<Labels, ClusterSize>> cases = {
      {{}, {0, 0}},
      {{2, 2, 5}, {2, 2}},
      {{7}, {7, 1}},
      {{1, 0, 1, 0, 2}, {0, 2}},        // tie, counted in a table by id
      {{5, 3, 5, 3}, {3, 2}},           // tie, ids above the list length: hash counting
      {{big, 4, big}, {big, 2}},        // sparse ids, hash counting
      {{max, 9, max, 9, 10}, {9, 2}},   // tie among sparse ids
  };
  for (const auto& [clusters, expected] : cases) {
    EXPECT_EQ(largest_cluster(clusters), expected) << ::testing::PrintToString(clusters);
  }
}

}  // namespace
}  // namespace kavrel
