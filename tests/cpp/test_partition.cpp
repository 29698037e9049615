/*
 * Tests partition_dataset, which takes one cluster id per node and a CsrGraph and returns a Split
 * of sorted node indices into train and test. It draws whole ids into test, so no id has nodes on
 * both sides. test_cluster_count turns the ratio and the id count (the largest id plus one, as the
 * cases imply) into how many ids go to test. A ratio that asks for more ids than exist throws
 * Fault, while an empty cluster list or the largest possible id comes back as an error Result. The
 * seed fixes the draw, and post-filtering removes train nodes that have an edge into a test
 * cluster.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/connected_components.hpp"
#include "core/partition.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

using Ids = std::vector<std::uint64_t>;

CsrGraph graph_of(std::uint64_t n, const std::vector<Edge>& edges) {
  return CsrGraph::build(n, edges, true, true);
}

// On an error Result this records a test failure and returns an empty Split, so the remaining
// checks still run and fail visibly instead of crashing.
Split split_of(const Ids& clusters, const CsrGraph& graph, std::uint64_t seed, float ratio,
               bool post_filtering = false) {
  Result<Split> split = partition_dataset(clusters, graph, seed, post_filtering, ratio);
  if (!split) ADD_FAILURE() << split.error().message;
  return split ? *split : Split{};
}

const std::vector<Edge> kTwoTriangles = {{0, 1, 0.1f}, {1, 2, 0.1f}, {2, 0, 0.1f},
                                         {3, 4, 0.1f}, {4, 5, 0.1f}, {5, 3, 0.1f}};

TEST(PartitionDataset, EmptyClusterListIsAnError) {
  const CsrGraph graph = graph_of(0, {});
  using Seed = std::optional<std::uint64_t>;
  // The empty-list error is expected whether or not a seed is given.
  for (const Seed seed : {Seed{5}, Seed{}}) {  // a given seed, and one from the clock
    const Result<Split> split = partition_dataset({}, graph, seed, false, 0.2f);
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().message, "Found no clusters because the vector is empty");
  }
}

TEST(PartitionDataset, SingleClusterGoesWhollyToOneSide) {
  const CsrGraph graph = graph_of(3, {{0, 1, 0.1f}});
  const Ids clusters = {0, 0, 0};
  // One id times 0.2 truncates to 0 test ids, so every node stays in train. Ratio 1.0 moves the
  // single id to test.
  const Split by_default = split_of(clusters, graph, 1, 0.2f);  // 0.2 * 1 ids -> no test id
  EXPECT_EQ(by_default.train, (Ids{0, 1, 2}));
  EXPECT_TRUE(by_default.test.empty());
  const Split all = split_of(clusters, graph, 1, 1.0f);
  EXPECT_TRUE(all.train.empty());
  EXPECT_EQ(all.test, (Ids{0, 1, 2}));
}

TEST(PartitionDataset, HalfRatioMovesOneWholeTriangle) {
  // No edge joins the two triangles, so post-filtering drops nothing and both modes must give the
  // same two outcomes.
  const CsrGraph graph = graph_of(6, kTwoTriangles);
  const Ids clusters = {0, 0, 0, 1, 1, 1};
  std::set<Ids> test_sets;
  // Forty runs must produce both triangles as the test set at least once, which shows the draw is
  // not fixed to one id.
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    for (const bool post_filtering : {false, true}) {
      const Split split = split_of(clusters, graph, seed, 0.5f, post_filtering);
      const bool first = split.test == Ids{0, 1, 2};
      EXPECT_TRUE(first || split.test == (Ids{3, 4, 5}));
      EXPECT_EQ(split.train, first ? (Ids{3, 4, 5}) : (Ids{0, 1, 2}));
      test_sets.insert(split.test);
    }
  }
  EXPECT_EQ(test_sets.size(), 2u);  // either triangle can be drawn
}

TEST(PartitionDataset, IdsWithoutNodesCanBeDrawn) {
  // Ids 0 .. 7 exist; 1 .. 6 carry no node. One test id of eight.
  const CsrGraph graph = graph_of(3, {});
  std::set<Ids> test_sets;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    // 0.125 × 8 ids gives one test id, drawn from all eight. Id 0 yields {0}, id 7 yields nodes
    // {1, 2}, and ids 1 to 6 yield an empty test set. All three outcomes must appear within 64
    // seeds.
    const Split split = split_of({0, 7, 7}, graph, seed, 0.125f);
    test_sets.insert(split.test);
    EXPECT_EQ(split.train.size() + split.test.size(), 3u);
  }
  EXPECT_EQ(test_sets, (std::set<Ids>{{}, {0}, {1, 2}}));
}

TEST(PartitionDataset, SameSeedSameSplitAndSeedsDiffer) {
  std::vector<Edge> edges;
  for (std::uint64_t v = 0; v + 1 < 200; v += 2) edges.push_back({v, v + 1, 0.3f});
  const CsrGraph graph = graph_of(200, edges);
  Ids clusters(200);
  // 100 two-node clusters, so a ratio of 0.3 puts 30 ids (60 nodes) in test.
  for (std::uint64_t v = 0; v < 200; ++v) clusters[v] = v / 2;
  const Split a = split_of(clusters, graph, 99, 0.3f, true);
  const Split b = split_of(clusters, graph, 99, 0.3f, true);
  EXPECT_EQ(a.train, b.train);
  EXPECT_EQ(a.test, b.test);
  // A neighbouring seed is expected to give a different draw.
  EXPECT_NE(split_of(clusters, graph, 100, 0.3f, true).test, a.test);
}

// Two test ids out of four: each of the six pairs must come up about equally
// often over many seeds (about 1000 times each; the bounds are five standard
// deviations wide).
TEST(PartitionDataset, TestIdsAreDrawnUniformly) {
  const CsrGraph graph = graph_of(4, {});
  std::map<Ids, int> counts;
  // Each of the C(4,2) = 6 pairs has probability 1/6, so its count has a standard deviation of
  // sqrt(6000 × 1/6 × 5/6) ≈ 29.
  for (std::uint64_t seed = 0; seed < 6000; ++seed) {
    ++counts[split_of({0, 1, 2, 3}, graph, seed, 0.5f).test];
  }
  EXPECT_EQ(counts.size(), 6u);
  for (const auto& [test, count] : counts) {
    EXPECT_GT(count, 850) << ::testing::PrintToString(test);
    EXPECT_LT(count, 1150) << ::testing::PrintToString(test);
  }
}

TEST(TestClusterCount, ComputesInF32WithSaturation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float ratio;
    std::uint64_t n_ids;
    std::uint64_t expected;
  };
  // The count is ratio × n_ids computed in f32 and truncated. For example, 0.2 × 5 gives 1, and
  // 0.2 × 4 = 0.8 gives 0. Zero, negative, NaN and -inf ratios give 0. At ratio 1 the result is
  // capped at n_ids, even when n_ids is uint64 max.
  const std::vector<Case> cases = {
      {0.2f, 5, 1}, {0.2f, 4, 0}, {0.2f, 10, 2}, {0.2f, 2, 0}, {0.5f, 2, 1}, {1.0f, 1, 1},
      {0.0f, 9, 0}, {-0.5f, 10, 0}, {nan, 10, 0}, {-inf, 10, 0}, {1.0f, 10, 10},
      // f32(16777217) rounds down to 2^24, so ratio 1 leaves one id out.
      {1.0f, 16777217, 16777216},
      // f32(16777219) rounds up to 16777220; ratio 1 still asks for every id, not more.
      {1.0f, 16777219, 16777219},
      {1.0f, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_cluster_count(c.ratio, c.n_ids), c.expected) << c.ratio << " x " << c.n_ids;
  }
}

TEST(TestClusterCount, RatioAboveOneAskingForTooManyIdsFaults) {
  // 1.5 × 10 = 15 exceeds the 10 ids, so this throws Fault. partition_dataset lets the Fault
  // escape instead of returning an error Result.
  EXPECT_THROW(test_cluster_count(1.5f, 10), Fault);
  EXPECT_EQ(test_cluster_count(1.05f, 10), 10u);  // 10.5 cut to 10 ids: not too many
  const CsrGraph graph = graph_of(10, {});
  const Ids ten_ids = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_THROW((void)partition_dataset(ten_ids, graph, 1, false, 1.5f), Fault);
}

TEST(PartitionDataset, LargestPossibleIdIsAnError) {
  const CsrGraph graph = graph_of(1, {});
  const Result<Split> split =
      partition_dataset(Ids{std::numeric_limits<std::uint64_t>::max()}, graph, 1, false, 0.2f);
  ASSERT_FALSE(split);
  EXPECT_NE(split.error().message.find("18446744073709551615"), std::string::npos);
}

// The graph and the cluster list may differ in size; it matters only where a
// non-test node's row, or a neighbour scanned in it, falls outside the other.
TEST(PartitionDataset, SizeMismatchFaultsOnlyWhereReached) {
  struct Case {
    const char* name;
    std::uint64_t n;
    std::vector<Edge> edges;
    Ids clusters;
    float ratio;
    bool faults;
  };
  // Ratio 0 puts every node in train, so each node's row is read. Ratio 1.0 puts all nodes in
  // test, so the extra cluster entries are never looked up. Each case must behave the same with
  // and without post-filtering.
  const std::vector<Case> cases = {
      {"train node without a row", 2, {}, {0, 1, 2}, 0.0f, true},
      {"scanned neighbour without an id", 3, {{0, 2, 0.1f}}, {0, 1}, 0.0f, true},
      {"extra graph nodes never reached", 3, {{0, 1, 0.1f}}, {0, 1}, 0.0f, false},
      {"extra cluster entries all in test", 2, {}, {0, 0, 0}, 1.0f, false},
  };
  for (const Case& c : cases) {
    const CsrGraph graph = graph_of(c.n, c.edges);
    for (const bool post_filtering : {false, true}) {
      auto run = [&] { return partition_dataset(c.clusters, graph, 3, post_filtering, c.ratio); };
      if (c.faults) {
        EXPECT_THROW((void)run(), Fault) << c.name;
      } else {
        EXPECT_NO_THROW(EXPECT_TRUE(run().has_value())) << c.name;
      }
    }
  }
}

// Edges may repeat and may be self-loops. n must be at least 1, because n - 1 is the upper bound.
std::vector<Edge> random_edges(std::mt19937_64& gen, std::uint64_t n, std::size_t count) {
  std::uniform_int_distribution<std::uint64_t> node(0, n - 1);
  std::vector<Edge> edges;
  for (std::size_t k = 0; k < count; ++k) edges.push_back({node(gen), node(gen), 0.5f});
  return edges;
}

// is_sorted plus no equal neighbours means each list is strictly increasing. clusters[t] requires
// every node index to fall inside the cluster list.
void expect_well_formed(const Split& split, const Ids& clusters) {
  EXPECT_TRUE(std::is_sorted(split.train.begin(), split.train.end()));
  EXPECT_TRUE(std::is_sorted(split.test.begin(), split.test.end()));
  EXPECT_EQ(std::adjacent_find(split.train.begin(), split.train.end()), split.train.end());
  EXPECT_EQ(std::adjacent_find(split.test.begin(), split.test.end()), split.test.end());
  // No cluster has nodes on both sides.
  std::set<std::uint64_t> test_ids;
  for (const std::uint64_t t : split.test) test_ids.insert(clusters[t]);
  for (const std::uint64_t t : split.train) EXPECT_FALSE(test_ids.count(clusters[t])) << "node " << t;
}

TEST(PartitionDataset, NeverSplitsAComponentOfRandomGraphs) {
  std::mt19937_64 gen(777);
  for (int round = 0; round < 30; ++round) {
    const std::uint64_t n = 1 + gen() % 400;
    const std::vector<Edge> edges = random_edges(gen, n, gen() % (2 * n));
    const CsrGraph graph = graph_of(n, edges);
    // Component labels give both ends of every edge the same id. Post-filtering therefore finds no
    // train node touching a test cluster, and with the shared seed 42 it must match the plain
    // split exactly.
    const Ids clusters = find_connected_components(graph);
    // Ratios run from 0.00 to 1.00 in steps of 0.01.
    const float ratio = static_cast<float>(gen() % 101) / 100.0f;
    const Split plain = split_of(clusters, graph, gen(), ratio, false);
    expect_well_formed(plain, clusters);
    EXPECT_EQ(plain.train.size() + plain.test.size(), n);
    // No edge leaves a component, so post-filtering has nothing to drop.
    const Split filtered = split_of(clusters, graph, gen(), ratio, true);
    const Split filtered_same_seed = split_of(clusters, graph, 42, ratio, true);
    const Split plain_same_seed = split_of(clusters, graph, 42, ratio, false);
    expect_well_formed(filtered, clusters);
    EXPECT_EQ(filtered.train.size() + filtered.test.size(), n);
    EXPECT_EQ(filtered_same_seed.train, plain_same_seed.train);
    EXPECT_EQ(filtered_same_seed.test, plain_same_seed.test);
  }
}

// Several ids per component, as communities give: post-filtering keeps the
// same test nodes and removes from train exactly the nodes that have an edge
// into a test cluster.
TEST(PartitionDataset, PostFilteringDropsExactlyTrainNodesTouchingTest) {
  std::mt19937_64 gen(4242);
  for (int round = 0; round < 30; ++round) {
    const std::uint64_t n = 2 + gen() % 300;
    const std::vector<Edge> edges = random_edges(gen, n, gen() % (3 * n));
    const CsrGraph graph = graph_of(n, edges);
    const std::uint64_t n_ids = 1 + gen() % n;
    Ids clusters(n);
    // Random ids let edges cross clusters, so post-filtering has nodes to drop.
    for (auto& id : clusters) id = gen() % n_ids;
    const std::uint64_t seed = gen();
    const float ratio = static_cast<float>(1 + gen() % 60) / 100.0f;

    const Split plain = split_of(clusters, graph, seed, ratio, false);
    const Split filtered = split_of(clusters, graph, seed, ratio, true);
    expect_well_formed(plain, clusters);
    expect_well_formed(filtered, clusters);
    EXPECT_EQ(plain.train.size() + plain.test.size(), n);
    EXPECT_EQ(filtered.test, plain.test);

    std::set<std::uint64_t> test_ids;
    for (const std::uint64_t t : plain.test) test_ids.insert(clusters[t]);
    std::vector<bool> touches(n, false);
    // Both directions are checked, so a train node counts as touching if it is either end of an
    // edge whose other end lies in a test cluster.
    for (const Edge& e : edges) {
      if (test_ids.count(clusters[e.target])) touches[e.source] = true;
      if (test_ids.count(clusters[e.source])) touches[e.target] = true;
    }
    Ids expected_train;
    for (const std::uint64_t t : plain.train) {
      if (!touches[t]) expected_train.push_back(t);
    }
    EXPECT_EQ(filtered.train, expected_train);
  }
}

}  // namespace
}  // namespace kavrel
