/*
 * Checks CsrGraph::build, which packs an edge list into an offsets array of n + 1 entries that
 * indexes one flat adjacency array, alongside per-node strength and the total m. Cases cover empty
 * graphs and raw, distance-transformed and unit weights. They also cover self-loops, duplicates,
 * row order and a random comparison with naive per-node lists. Faults are checked for bad ids,
 * out-of-range queries and impossible node counts. The row helper flattens one node's neighbours
 * into (neighbor, weight) pairs for direct comparison.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/csr_graph.hpp"
#include "huge_allocation.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

using Row = std::vector<std::pair<std::uint64_t, float>>;

Row row(const CsrGraph& g, std::uint64_t v) {
  Row out;
  for (const CsrEntry& e : g.neighbors(v)) out.emplace_back(e.neighbor, e.weight);
  return out;
}

// Builds from an edge list written inline.
CsrGraph build(std::uint64_t n, const std::vector<Edge>& edges, bool use_weight,
               bool is_weight_distance) {
  return CsrGraph::build(n, edges, use_weight, is_weight_distance);
}

const std::vector<Edge> kPath{{0, 1, 0.9f}, {1, 2, 0.8f}, {2, 3, 0.6f}};

TEST(CsrGraph, EmptyGraphs) {
  const CsrGraph none = CsrGraph::build(0, {}, true, true);
  EXPECT_EQ(none.n(), 0u);
  EXPECT_EQ(none.m(), 0.0f);
  // m and strengths are sums that start from -0.0, so with nothing to add they keep the negative
  // sign, which signbit detects and == 0 cannot.
  EXPECT_TRUE(std::signbit(none.m()));
  // Even with no nodes the offsets hold one entry, 0, so they still have n + 1 entries.
  EXPECT_EQ(std::vector<std::uint64_t>(none.offsets().begin(), none.offsets().end()),
            std::vector<std::uint64_t>{0});

  const CsrGraph isolated = CsrGraph::build(3, {}, true, true);
  EXPECT_TRUE(std::signbit(isolated.m()));
  for (std::uint64_t v = 0; v < 3; ++v) {
    EXPECT_TRUE(isolated.neighbors(v).empty());
    EXPECT_EQ(isolated.strength(v), 0.0f);
    EXPECT_TRUE(std::signbit(isolated.strength(v)));
  }
}

TEST(CsrGraph, RawWeights) {
  const CsrGraph g = CsrGraph::build(4, kPath, true, false);
  EXPECT_EQ(g.n(), 4u);
  // m sums the raw weights in float: 0.9 + 0.8 + 0.6 widens to 2.3000001907348633, so the exact
  // double is compared.
  EXPECT_EQ(double(g.m()), 2.3000001907348633);
  EXPECT_EQ(row(g, 1), (Row{{0, 0.9f}, {2, 0.8f}}));
  EXPECT_EQ(double(g.strength(1)), 1.7000000476837158);
}

TEST(CsrGraph, DistancesBecomeSimilarities) {
  const CsrGraph g = CsrGraph::build(4, kPath, true, true);
  const Row r = row(g, 1);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].first, 0u);
  // With is_weight_distance each entry becomes 1 / (1 + w): 1 / 1.9 ≈ 0.5263158 and 1 / 1.8 ≈
  // 0.5555556, and their sum is node 1's strength.
  EXPECT_EQ(double(r[0].second), 0.5263158082962036);
  EXPECT_EQ(r[1].first, 2u);
  EXPECT_EQ(double(r[1].second), 0.5555555820465088);
  EXPECT_EQ(double(g.strength(1)), 1.0818713903427124);
  EXPECT_EQ(double(g.m()), 2.3000001907348633);  // raw weights, before the transform
}

TEST(CsrGraph, UnweightedEntriesAreOne) {
  const CsrGraph g = CsrGraph::build(4, kPath, false, true);
  EXPECT_EQ(row(g, 1), (Row{{0, 1.0f}, {2, 1.0f}}));
  // Without use_weight every entry is 1, so strength equals degree: node 1 has two neighbours and
  // end node 3 has one. m still sums the raw weights.
  EXPECT_EQ(g.strength(1), 2.0f);
  EXPECT_EQ(g.strength(3), 1.0f);
  EXPECT_EQ(double(g.m()), 2.3000001907348633);
}

TEST(CsrGraph, UncheckedWeightsFollowTheFormula) {
  const CsrGraph g =
      build(2, {{0, 1, -1.0f}, {0, 1, std::numeric_limits<float>::quiet_NaN()}}, true,
                      true);
  // Weights go through the formula unchecked: -1 gives 1 / 0, which is infinity, and NaN stays
  // NaN.
  EXPECT_EQ(g.neighbors(0)[0].weight, std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(g.neighbors(0)[1].weight));
}

TEST(CsrGraph, SelfLoopsOnceDuplicatesKeptRowsInEdgeOrder) {
  const CsrGraph loop = build(3, {{2, 2, 0.5f}}, true, false);
  EXPECT_EQ(row(loop, 2), (Row{{2, 0.5f}}));
  EXPECT_TRUE(loop.neighbors(0).empty());
  // A self-loop is stored once, in its own row, so the whole adjacency holds one entry rather than
  // two.
  EXPECT_EQ(loop.adjacency().size(), 1u);

  const CsrGraph twice = build(2, {{0, 1, 0.5f}, {0, 1, 0.5f}}, true, false);
  EXPECT_EQ(row(twice, 0), (Row{{1, 0.5f}, {1, 0.5f}}));
  EXPECT_EQ(row(twice, 1), (Row{{0, 0.5f}, {0, 0.5f}}));

  const CsrGraph order = build(3, {{1, 0, 0.3f}, {0, 2, 0.4f}}, true, false);
  // Node 0's neighbours appear in the order their edges appear in the list.
  EXPECT_EQ(row(order, 0), (Row{{1, 0.3f}, {2, 0.4f}}));
}

// Against a per-node list built the obvious way on a random multigraph with
// self-loops and repeated pairs.
TEST(CsrGraph, MatchesNaiveAdjacencyLists) {
  std::mt19937_64 rng(42);
  const std::uint64_t n = 50;
  std::uniform_int_distribution<std::uint64_t> node(0, n - 1);
  std::uniform_real_distribution<float> weight(0.0f, 2.0f);
  std::vector<Edge> edges;
  for (int i = 0; i < 400; ++i) edges.push_back({node(rng), node(rng), weight(rng)});

  std::vector<Row> expected(n);
  // Starting from -0.0 matches the sign that build gives an empty sum, and adding in edge order
  // keeps float equality exact.
  float m = -0.0f;
  for (const Edge& e : edges) {
    m += e.weight;
    expected[e.source].emplace_back(e.target, e.weight);
    if (e.source != e.target) expected[e.target].emplace_back(e.source, e.weight);
  }
  const CsrGraph g = CsrGraph::build(n, edges, true, false);
  EXPECT_EQ(g.m(), m);
  ASSERT_EQ(g.offsets().size(), n + 1);
  EXPECT_EQ(g.offsets().front(), 0u);
  // The offsets start at 0 and end at the adjacency length, so row v spans offsets[v] up to
  // offsets[v + 1].
  EXPECT_EQ(g.offsets().back(), g.adjacency().size());
  for (std::uint64_t v = 0; v < n; ++v) {
    EXPECT_EQ(row(g, v), expected[v]) << "row " << v;
    float strength = -0.0f;
    for (const auto& [neighbor, w] : expected[v]) strength += w;
    EXPECT_EQ(g.strength(v), strength);
  }
}

TEST(CsrGraph, EdgeIdNotBelowNFaults) {
  for (const Edge& bad : {Edge{0, 3, 0.1f}, Edge{3, 0, 0.1f}, Edge{3, 3, 0.1f},
                          Edge{0, std::numeric_limits<std::uint64_t>::max(), 0.1f}}) {
    try {
      build(3, {{0, 1, 0.5f}, bad}, true, true);
      ADD_FAILURE() << "no fault for (" << bad.source << ", " << bad.target << ")";
    } catch (const Fault& f) {
      // Each bad edge has an id at or above 3, the last one the largest uint64, and the fault
      // message must name the node count.
      EXPECT_NE(f.message().find("node count 3"), std::string::npos) << f.message();
    }
  }
}

TEST(CsrGraph, NodeQueriesOutOfRangeFault) {
  const CsrGraph g = CsrGraph::build(4, kPath, true, true);
  for (const std::uint64_t v : {std::uint64_t{4}, std::numeric_limits<std::uint64_t>::max()}) {
    const std::string expected =
        "node " + std::to_string(v) + " out of range for a graph of 4 nodes";
    try {
      g.neighbors(v);
      ADD_FAILURE() << "neighbors(" << v << ") did not fault";
    } catch (const Fault& f) {
      EXPECT_EQ(f.message(), expected);
    }
    EXPECT_THROW(g.strength(v), Fault);
  }
}

TEST(CsrGraph, NodeCountBeyondMemoryIsAnAllocationFailure) {
  SKIP_IF_HUGE_ALLOCATIONS_ABORT();
  for (const std::uint64_t n : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 59}) {
    // Both counts are far beyond any memory, so build must throw std::bad_alloc. The single edge
    // is valid for either count.
    EXPECT_THROW(build(n, {{0, 1, 0.5f}}, true, true), std::bad_alloc) << n;
  }
}

}  // namespace
}  // namespace kavrel
