// The steps of community detection on hand-made levels: what Python sees
// only through their combined result.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/leiden/aggregate.hpp"
#include "core/leiden/leiden.hpp"
#include "core/leiden/level_graph.hpp"
#include "core/leiden/move_nodes.hpp"
#include "core/leiden/refine.hpp"
#include "core/leiden/split.hpp"
#include "core/leiden/utils.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

using Ids = std::vector<std::uint64_t>;

// Level graphs as a run makes them from its input: 32-bit ids.
using Graph = LevelGraph<std::uint32_t>;

Graph similarity_graph(std::uint64_t n, const std::vector<Edge>& edges) {
  return Graph::from(CsrGraph::build(n, edges, true, false));
}

float strength(const Graph& g, std::uint64_t v) {
  float sum = -0.0f;
  for (const auto& entry : g.row(v)) sum += entry.weight;
  return sum;
}

TEST(ReindexMembership, NumbersIdsInOrderOfFirstAppearance) {
  struct Case {
    Ids ids;
    std::uint64_t n;
    Ids expected;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {{}, 0, {}, 0},
      {{}, 5, {}, 0},
      {{4, 4, 1, 4, 0, 1}, 5, {0, 0, 1, 0, 2, 1}, 3},
      {{0, 1, 2}, 3, {0, 1, 2}, 3},
      {{2, 1, 0}, 3, {0, 1, 2}, 3},
      {{7, 7, 7}, 8, {0, 0, 0}, 1},
  };
  for (Case c : cases) {
    EXPECT_EQ(reindex_membership(c.ids, c.n), c.count);
    EXPECT_EQ(c.ids, c.expected);
  }
}

TEST(ReindexMembership, IdNotBelowNFaults) {
  Ids ids = {0, 3, 1};
  try {
    reindex_membership(ids, 3);
    FAIL() << "no fault";
  } catch (const Fault& f) {
    EXPECT_EQ(f.message(), "community id 3 is not below the id count 3");
  }
}

// Path a(0) - v(1) - b(2), weights 1 and 2, CPM node weights 1, gamma 1,
// a and v together, b alone. Joining b scores 2 - 1 * 1 * 1 = 1 for v,
// exactly its plain weight 1 to a: v stays, and neither a nor b gains by
// moving either.
TEST(LeidenMoveNodes, ScoreEqualToPlainOwnWeightDoesNotMove) {
  const Graph g = similarity_graph(3, {{0, 1, 1.0f}, {1, 2, 2.0f}});
  const std::vector<float> k = {1.0f, 1.0f, 1.0f};
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    ChaCha12Rng rng = ChaCha12Rng::from_seed(seed);
    Ids partition = {0, 0, 1};
    EXPECT_FALSE(leiden_move_nodes(g, k, partition, 1.0f, rng));
    EXPECT_EQ(partition, (Ids{0, 0, 1}));
  }
}

// Two triangles joined by one weak edge, from singletons with modularity
// weights: every visiting order ends with one community per triangle.
TEST(LeidenMoveNodes, SingletonsGatherIntoDenseGroups) {
  const Graph g = similarity_graph(6, {{0, 1, 1.0f}, {1, 2, 1.0f}, {0, 2, 1.0f}, {3, 4, 1.0f},
                                          {4, 5, 1.0f}, {3, 5, 1.0f}, {2, 3, 0.1f}});
  std::vector<float> k;
  float total = 0.0f;
  for (std::uint64_t v = 0; v < 6; ++v) {
    k.push_back(strength(g, v));
    total += k.back();
  }
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    ChaCha12Rng rng = ChaCha12Rng::from_seed(seed);
    Ids partition = {0, 1, 2, 3, 4, 5};
    EXPECT_TRUE(leiden_move_nodes(g, k, partition, 1.0f / total, rng));
    EXPECT_EQ(partition[0], partition[1]);
    EXPECT_EQ(partition[0], partition[2]);
    EXPECT_EQ(partition[3], partition[4]);
    EXPECT_EQ(partition[3], partition[5]);
    EXPECT_NE(partition[0], partition[3]);
  }
}

TEST(LeidenMoveNodes, CommunityIdNotBelowNodeCountFaults) {
  const Graph g = similarity_graph(2, {{0, 1, 1.0f}});
  const std::vector<float> k = {1.0f, 1.0f};
  ChaCha12Rng rng = ChaCha12Rng::from_seed(1);
  Ids partition = {0, 2};
  EXPECT_THROW(leiden_move_nodes(g, k, partition, 1.0f, rng), Fault);
}

Refinement refine(const Graph& g, const std::vector<float>& k, const Ids& partition,
                  std::uint64_t n_communities, float gamma, double beta, std::uint64_t seed) {
  ChaCha12Rng rng = ChaCha12Rng::from_seed(seed);
  return leiden_refine(g, k, partition, n_communities, gamma, beta, rng);
}

// Single-node communities stay single: the emptied own sub-community is the
// only candidate. Ids follow the communities' order.
TEST(LeidenRefine, SingleNodeCommunitiesKeepOneSubCommunityEach) {
  const Graph g = similarity_graph(3, {{0, 1, 1.0f}, {1, 2, 1.0f}});
  const std::vector<float> k = {1.0f, 2.0f, 1.0f};
  const Refinement r = refine(g, k, {2, 0, 1}, 3, 0.1f, 0.01, 4);
  EXPECT_EQ(r.count, 3u);
  EXPECT_EQ(r.ids, (Ids{2, 0, 1}));
}

// A triangle with CPM weights and a small gamma: whichever node moves first
// joins a neighbour (beta 0 takes the best), the joined one is skipped, and
// the last one joins the pair, so every order gives one sub-community.
TEST(LeidenRefine, BetaZeroJoinsTheBestAndSkipsJoinedSingletons) {
  const Graph g = similarity_graph(3, {{0, 1, 1.0f}, {1, 2, 1.0f}, {0, 2, 1.0f}});
  const std::vector<float> k = {1.0f, 1.0f, 1.0f};
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const Refinement r = refine(g, k, {0, 0, 0}, 1, 0.1f, 0.0, seed);
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.ids, (Ids{0, 0, 0}));
  }
}

// Node 2 hangs on by weight 0.01 < (3 - 1) * 1 * 0.5, fails the test and
// stays alone; 0 and 1 join whichever moves first. Sub-community ids follow
// the shuffled order, so only the grouping is fixed.
TEST(LeidenRefine, PoorlyConnectedNodeStaysAlone) {
  const Graph g = similarity_graph(3, {{0, 1, 1.0f}, {0, 2, 0.01f}});
  const std::vector<float> k = {1.0f, 1.0f, 1.0f};
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const Refinement r = refine(g, k, {0, 0, 0}, 1, 0.5f, 0.0, seed);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.ids[0], r.ids[1]);
    EXPECT_NE(r.ids[0], r.ids[2]);
  }
}

// Sub-communities of one community are numbered consecutively, after those
// of lower communities, and never cross communities.
TEST(LeidenRefine, SubCommunitiesStayInsideTheirCommunity) {
  // Community 0: path 0-2-4 (an edge 0-1 leaves it); community 1: 1, 3, 5.
  const Graph g = similarity_graph(
      6, {{0, 2, 1.0f}, {2, 4, 1.0f}, {0, 1, 5.0f}, {1, 3, 1.0f}, {3, 5, 1.0f}});
  std::vector<float> k;
  for (std::uint64_t v = 0; v < 6; ++v) k.push_back(strength(g, v));
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const Ids partition = {0, 1, 0, 1, 0, 1};
    const Refinement r = refine(g, k, partition, 2, 0.01f, 0.01, seed);
    std::uint64_t low_max = 0, high_min = r.count;
    for (std::uint64_t v = 0; v < 6; ++v) {
      if (partition[v] == 0) low_max = std::max(low_max, r.ids[v]);
      else high_min = std::min(high_min, r.ids[v]);
    }
    EXPECT_LT(low_max, high_min);
    EXPECT_LE(r.count, 6u);
  }
}

// Two nodes joined by weight 1 with unit node weights: the first one visited
// joins the other with probability e^g / (1 + e^g), g = (1 - gamma) / beta,
// else the second one gets the same chance; so both stay alone with
// probability 1 / (1 + e^g)^2. A zero gain still counts with weight e^0.
TEST(LeidenRefine, DrawsInProportionToExpGainOverBeta) {
  const Graph g = similarity_graph(2, {{0, 1, 1.0f}});
  const std::vector<float> k = {1.0f, 1.0f};
  for (const float gamma : {1.0f, 0.0f}) {
    const double p_alone = 1.0 / ((1.0 + std::exp(1.0 - gamma)) * (1.0 + std::exp(1.0 - gamma)));
    const int runs = 4000;
    int alone = 0;
    for (int seed = 0; seed < runs; ++seed) {
      alone += refine(g, k, {0, 0}, 1, gamma, 1.0, static_cast<std::uint64_t>(seed)).count == 2;
    }
    EXPECT_NEAR(static_cast<double>(alone) / runs, p_alone, 0.025) << gamma;
  }
}

// Node 0 (weight -1) passes its own test (-2 >= (1 + 1) * -1 * 1), its
// emptied singleton fails (-2 < 0), and node 1's singleton fails too
// (-2 + 1 < 0); node 1 never moves, and node 2 has no better place than
// alone. So node 0 is left with nothing to draw from in every order.
TEST(LeidenRefine, NothingToDrawFromFaults) {
  const Graph g = similarity_graph(3, {{0, 1, -2.0f}, {1, 2, 1.0f}});
  const std::vector<float> k = {-1.0f, 1.0f, 1.0f};
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    try {
      refine(g, k, {0, 0, 0}, 1, 1.0f, 0.01, seed);
      FAIL() << "no fault for seed " << seed;
    } catch (const Fault& f) {
      EXPECT_EQ(f.message(),
                "refinement of node 0 has no candidate to draw from (edge weights and gamma "
                "must be non-negative)");
    }
  }
}

template <class Id>
std::vector<std::pair<std::uint64_t, float>> row(const LevelGraph<Id>& g, std::uint64_t v) {
  std::vector<std::pair<std::uint64_t, float>> out;
  for (const auto& e : g.row(v)) out.emplace_back(e.neighbor, e.weight);
  return out;
}

// Level: 0-1 inside aggregate 0 (dropped), 1-2 weight 0.5 and 0-3 weight
// 0.25 between aggregates 0 and 1, a self-loop on 2 (dropped), 3-4 between
// aggregates 1 and 2.
TEST(LeidenAggregate, SumsEdgesBetweenSubCommunitiesAndDropsInnerOnes) {
  const Graph g = similarity_graph(
      5, {{0, 1, 1.0f}, {1, 2, 0.5f}, {0, 3, 0.25f}, {2, 2, 3.0f}, {3, 4, 2.0f}});
  const std::vector<float> k = {1.25f, 1.5f, 6.5f, 2.25f, 2.0f};
  const Ids partition = {1, 1, 0, 0, 0};
  const Ids refined = {0, 0, 1, 1, 2};
  const LeidenLevel next = leiden_aggregate(g, k, partition, refined, 3);
  EXPECT_EQ(next.graph.n(), 3u);
  using Row = std::vector<std::pair<std::uint64_t, float>>;
  EXPECT_EQ(row(next.graph, 0), (Row{{1, 0.75f}}));
  EXPECT_EQ(row(next.graph, 1), (Row{{0, 0.75f}, {2, 2.0f}}));
  EXPECT_EQ(row(next.graph, 2), (Row{{1, 2.0f}}));
  EXPECT_EQ(next.weights, (std::vector<float>{2.75f, 8.75f, 2.0f}));
  EXPECT_EQ(next.partition, (Ids{1, 0, 0}));
}

// The next partition comes from each aggregate's lowest member, whatever
// order the members have in the id list.
TEST(LeidenAggregate, StartsEachAggregateInItsLowestMembersCommunity) {
  const Graph g = similarity_graph(4, {{0, 3, 1.0f}, {1, 2, 1.0f}});
  const std::vector<float> k = {1.0f, 1.0f, 1.0f, 1.0f};
  const LeidenLevel next = leiden_aggregate(g, k, Ids{2, 1, 0, 1}, Ids{1, 0, 0, 1}, 2);
  EXPECT_EQ(next.partition, (Ids{1, 2}));
  EXPECT_EQ(row(next.graph, 0), (std::vector<std::pair<std::uint64_t, float>>{}));
  EXPECT_EQ(next.weights, (std::vector<float>{2.0f, 2.0f}));
}

TEST(LeidenAggregate, RefinedIdWithoutMemberFaults) {
  const Graph g = similarity_graph(2, {{0, 1, 1.0f}});
  const std::vector<float> k = {1.0f, 1.0f};
  EXPECT_THROW(leiden_aggregate(g, k, Ids{0, 0}, Ids{0, 2}, 3), Fault);
}

// Community 0 = {0, 1, 3, 5}: 0-1 joined, 3 reached only through node 2 of
// community 1, 5 alone with a self-loop; community 1 = {2, 4} joined by 2-4.
TEST(LeidenSplitDisconnected, GivesEveryOtherPartANewIdAfterTheOldOnes) {
  const Graph g = similarity_graph(
      6, {{0, 1, 1.0f}, {2, 3, 1.0f}, {2, 4, 1.0f}, {5, 5, 1.0f}, {1, 2, 1.0f}});
  Ids membership = {0, 0, 1, 0, 1, 0};
  EXPECT_EQ(leiden_split_disconnected(g, membership, 2), 4u);
  EXPECT_EQ(membership, (Ids{0, 0, 1, 2, 1, 3}));
}

TEST(LeidenSplitDisconnected, ConnectedCommunitiesKeepTheirIds) {
  const Graph g = similarity_graph(5, {{3, 4, 1.0f}, {0, 2, 0.0f}, {1, 1, 1.0f}, {2, 3, 1.0f}});
  Ids membership = {2, 0, 2, 1, 1};
  EXPECT_EQ(leiden_split_disconnected(g, membership, 3), 3u);
  EXPECT_EQ(membership, (Ids{2, 0, 2, 1, 1}));
  Ids none;
  EXPECT_EQ(leiden_split_disconnected(similarity_graph(0, {}), none, 0), 0u);
}

// Passes until one moves no node: on two separate triangles the first pass
// gathers each triangle and the second moves nothing; a graph without edges
// moves nothing in its first pass. A limit of one pass stops after it.
TEST(LeidenPasses, RunsUntilAPassMovesNoNode) {
  const std::vector<Edge> triangles = {{0, 1, 1.0f}, {1, 2, 1.0f}, {0, 2, 1.0f},
                                       {3, 4, 1.0f}, {4, 5, 1.0f}, {3, 5, 1.0f}};
  struct Case {
    std::vector<Edge> edges;
    std::uint64_t n_iterations;
    std::uint64_t passes;
  };
  for (const Case& c : {Case{triangles, 0, 2}, Case{triangles, 1, 1}, Case{{}, 0, 1}}) {
    const std::vector<std::uint64_t> membership =
        find_communities(CsrGraph::build(6, c.edges, true, false), c.n_iterations,
                         LeidenObjective::Modularity, 1.0f, 0.01);
    EXPECT_EQ(leiden_passes_of_last_run(), c.passes) << c.edges.size() << " " << c.n_iterations;
    if (!c.edges.empty()) {
      EXPECT_EQ(membership, (Ids{0, 0, 0, 1, 1, 1}));
    }
  }
}

// A level graph holds the rows of the graph it is made from, and one built
// from an edge list the rows CsrGraph builds from it (as similarities):
// entries in list order, an edge in both rows, a self-loop and every
// duplicate kept.
TEST(LevelGraph, HoldsTheRowsOfTheCsrGraph) {
  const std::vector<Edge> edges = {{1, 0, 0.3f}, {0, 2, 0.4f}, {2, 2, 0.5f}, {0, 1, 0.3f}, {3, 1, 2.0f}};
  const CsrGraph csr = CsrGraph::build(5, edges, true, false);
  const auto expect_rows = [&](const auto& level) {
    ASSERT_EQ(level.n(), csr.n());
    for (std::uint64_t v = 0; v < csr.n(); ++v) {
      std::vector<std::pair<std::uint64_t, float>> expected;
      for (const CsrEntry& e : csr.neighbors(v)) expected.emplace_back(e.neighbor, e.weight);
      EXPECT_EQ(row(level, v), expected) << v;
    }
  };
  expect_rows(LevelGraph<std::uint32_t>::from(csr));
  expect_rows(LevelGraph<std::uint64_t>::from(csr));
  expect_rows(LevelGraph<std::uint32_t>::build(5, edges));
  expect_rows(LevelGraph<std::uint64_t>::build(5, edges));
  EXPECT_EQ(LevelGraph<std::uint32_t>::from(CsrGraph::build(0, {}, true, false)).n(), 0u);
  EXPECT_THROW(LevelGraph<std::uint32_t>::build(3, std::vector<Edge>{{0, 3, 1.0f}}), Fault);
}

// A run takes 32-bit ids where the node count allows and 64-bit ones
// otherwise: every step must give the same result with either.
TEST(LevelGraph, StepsGiveTheSameResultWithEitherIdWidth) {
  std::mt19937_64 random(9);
  std::vector<Edge> edges;
  for (int i = 0; i < 600; ++i) {
    const std::uint64_t a = random() % 200, b = random() % 10 ? a / 20 * 20 + random() % 20 : random() % 200;
    edges.push_back({a, b, static_cast<float>(random() % 100 + 1) / 100.0f});
  }
  const CsrGraph csr = CsrGraph::build(200, edges, true, false);
  std::vector<float> k;
  float total = -0.0f;
  for (std::uint64_t v = 0; v < csr.n(); ++v) {
    k.push_back(csr.strength(v));
    total += k.back();
  }
  const auto steps = [&](const auto& graph, std::uint64_t seed) {
    ChaCha12Rng rng = ChaCha12Rng::from_seed(seed);
    Ids partition(200);
    for (std::uint64_t v = 0; v < 200; ++v) partition[v] = v;
    leiden_move_nodes(graph, k, partition, 1.0f / total, rng);
    const std::uint64_t communities = reindex_membership(partition, 200);
    const Refinement refined = leiden_refine(graph, k, partition, communities, 1.0f / total, 0.01, rng);
    const auto next = leiden_aggregate(graph, k, partition, refined.ids, refined.count);
    std::vector<std::vector<std::pair<std::uint64_t, float>>> rows;
    for (std::uint64_t a = 0; a < next.graph.n(); ++a) rows.push_back(row(next.graph, a));
    Ids split = partition;
    leiden_split_disconnected(graph, split, communities);
    return std::tuple(partition, refined.ids, rows, next.weights, next.partition, split);
  };
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    EXPECT_EQ(steps(LevelGraph<std::uint32_t>::from(csr), seed), steps(LevelGraph<std::uint64_t>::from(csr), seed));
  }
}

}  // namespace
}  // namespace kavrel
