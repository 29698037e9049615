// Ctrl-C during community detection: every phase of a run, and the graph
// building and copying around it, checks for an interruption about as often
// as local moving does (every kRowsPerCheck nodes, or every kElementsPerCheck
// edges or ids in the loops that only touch them), and stops at whichever
// check says so.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/csr_graph.hpp"
#include "core/leiden/aggregate.hpp"
#include "core/leiden/leiden.hpp"
#include "core/leiden/level_graph.hpp"
#include "core/leiden/move_nodes.hpp"
#include "core/leiden/refine.hpp"
#include "core/leiden/split.hpp"
#include "core/leiden/utils.hpp"
#include "scripted_poll.hpp"
#include "utils/chacha.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {
namespace {

using interrupt::Interrupted;
using testing_poll::polls;
using testing_poll::stop_after;
using Ids = std::vector<std::uint64_t>;
using LeidenInterrupt = testing_poll::ScriptedPoll;

constexpr std::uint64_t kNodes = 40000;
constexpr std::uint64_t kEdges = 200000;
// The levels a run meets: under ThreadSanitizer every access costs tens of
// times more, so they are smaller there.
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kLevelNodes = 12000;
#else
constexpr std::uint64_t kLevelNodes = kNodes;
#endif
constexpr std::uint64_t kNodeBlock = interrupt::kRowsPerCheck;      // nodes between two checks
constexpr std::uint64_t kEdgeBlock = interrupt::kElementsPerCheck;  // edges, entries or ids between two checks

// Groups of 100 nodes, nine edges in ten inside a group, weights in (0, 1],
// five edges per node.
std::vector<Edge> grouped_edges(std::uint64_t nodes = kNodes) {
  std::mt19937_64 rng(5);
  std::vector<Edge> edges;
  for (std::uint64_t i = 0; i < 5 * nodes; ++i) {
    const std::uint64_t a = rng() % nodes;
    const std::uint64_t b = rng() % 10 != 0 ? a / 100 * 100 + rng() % 100 : rng() % nodes;
    edges.push_back({a, b, static_cast<float>(rng() % 1000 + 1) / 1000.0f});
  }
  return edges;
}

/// The polls `call` makes when no check says stop.
template <class Call>
int checks_of(Call&& call) {
  polls = 0;
  stop_after = -1;
  call();
  return polls;
}

/// `call` stops at the first check that says so: the first, one in the
/// middle and the last one it makes (of `checks`), or the given ones.
template <class Call>
void stops_at_each_point(int checks, Call&& call, std::vector<int> stops = {}) {
  if (stops.empty()) stops = {0, checks / 2, checks - 1};
  for (const int stop : stops) {
    SCOPED_TRACE(stop);
    polls = 0;
    stop_after = stop;
    EXPECT_THROW(call(), Interrupted);
    EXPECT_EQ(polls, stop + 1);
  }
  stop_after = -1;
}

/// Blocks of at most `block` that `count` items make.
int blocks(std::uint64_t count, std::uint64_t block) { return static_cast<int>((count + block - 1) / block); }

/// A level as a run meets it: the graph, strengths as node weights, and the
/// partition local moving leaves, renumbered.
struct Level {
  LevelGraph<std::uint32_t> graph =
      LevelGraph<std::uint32_t>::from(CsrGraph::build(kLevelNodes, grouped_edges(kLevelNodes), true, false));
  std::vector<float> weights;
  Ids partition;
  std::uint64_t communities = 0;
  float resolution = 0.0f;  // the effective one, as a Modularity run scales it

  Level() {
    float total = 0.0f;
    for (std::uint64_t v = 0; v < kLevelNodes; ++v) {
      float strength = -0.0f;
      for (const auto& entry : graph.row(v)) strength += entry.weight;
      weights.push_back(strength);
      total += weights.back();
      partition.push_back(v);
    }
    resolution = 1.0f / total;
    ChaCha12Rng rng = ChaCha12Rng::from_seed(3);
    leiden_move_nodes(graph, weights, partition, resolution, rng);
    communities = reindex_membership(partition, kLevelNodes);
  }
};

TEST_F(LeidenInterrupt, GraphBuildChecksInEveryPassOverTheEdges) {
  const std::vector<Edge> edges = grouped_edges();
  const std::size_t entries = CsrGraph::build(kNodes, edges, true, false).adjacency().size();
  const int checks = checks_of([&] { CsrGraph::build(kNodes, edges, true, false); });
  // The sum, the count and the placement each check every block of edges,
  // and the zeroing of the adjacency every block of entries (the passes over
  // the row starts add a few more).
  EXPECT_GE(checks, 3 * blocks(kEdges, kEdgeBlock) + blocks(entries, kEdgeBlock));
  stops_at_each_point(checks, [&] { CsrGraph::build(kNodes, edges, true, false); });
}

TEST_F(LeidenInterrupt, GraphCopyChecksEveryBlockOfEntries) {
  const CsrGraph graph = CsrGraph::build(kNodes, grouped_edges(), true, false);
  const int checks = checks_of([&] {
    const CsrGraph copy = graph.copy();
    EXPECT_EQ(copy.n(), graph.n());
    EXPECT_EQ(copy.m(), graph.m());
    EXPECT_TRUE(std::ranges::equal(copy.offsets(), graph.offsets()));
    EXPECT_TRUE(std::ranges::equal(copy.adjacency(), graph.adjacency(), [](const CsrEntry& a, const CsrEntry& b) {
      return a.neighbor == b.neighbor && a.weight == b.weight;
    }));
  });
  EXPECT_GE(checks, static_cast<int>(graph.adjacency().size() / kEdgeBlock));
  stops_at_each_point(checks, [&] { static_cast<void>(graph.copy()); });
}

// A run reads a narrowed copy of its graph, made in blocks like the copy
// of the graph itself.
TEST_F(LeidenInterrupt, LevelGraphCopyChecksEveryBlockOfEntries) {
  const CsrGraph graph = CsrGraph::build(kNodes, grouped_edges(), true, false);
  const auto narrow = [&] { return LevelGraph<std::uint32_t>::from(graph); };
  const int checks = checks_of(narrow);
  EXPECT_GE(checks, static_cast<int>(graph.adjacency().size() / kEdgeBlock));
  stops_at_each_point(checks, narrow);
}

TEST_F(LeidenInterrupt, RefinementChecksAsOftenAsLocalMoving) {
  stop_after = -1;
  const Level level;
  const auto refine = [&] {
    ChaCha12Rng rng = ChaCha12Rng::from_seed(4);
    return leiden_refine(level.graph, level.weights, level.partition, level.communities, level.resolution, 0.01, rng);
  };
  const int checks = checks_of(refine);
  EXPECT_GE(checks, static_cast<int>(kLevelNodes / kNodeBlock));
  stops_at_each_point(checks, refine);
}

TEST_F(LeidenInterrupt, AggregationChecksAsOftenAsLocalMoving) {
  stop_after = -1;
  const Level level;
  ChaCha12Rng rng = ChaCha12Rng::from_seed(4);
  const Refinement refined =
      leiden_refine(level.graph, level.weights, level.partition, level.communities, level.resolution, 0.01, rng);
  const auto aggregate = [&] {
    return leiden_aggregate(level.graph, level.weights, level.partition, refined.ids, refined.count);
  };
  const int checks = checks_of(aggregate);
  // The walk over the members checks as local moving does, on top of the
  // grouping of the ids and the build of the next level's graph (the same
  // edges, rebuilt here), which check on their own.
  const LeidenLevel next = aggregate();
  std::vector<Edge> next_edges;
  for (std::uint64_t a = 0; a < next.graph.n(); ++a) {
    for (const auto& entry : next.graph.row(a)) {
      if (entry.neighbor > a) next_edges.push_back({a, entry.neighbor, entry.weight});
    }
  }
  const int grouping = checks_of([&] { IdGroups groups(refined.ids, refined.count); });
  const int building = checks_of([&] { LevelGraph<std::uint32_t>::build(next.graph.n(), next_edges); });
  EXPECT_GE(checks, grouping + building + static_cast<int>(kLevelNodes / kNodeBlock));
  stops_at_each_point(checks, aggregate);
}

TEST_F(LeidenInterrupt, SplitOfDisconnectedCommunitiesChecksAsOftenAsLocalMoving) {
  stop_after = -1;
  const Level level;
  const auto split = [&] {
    Ids membership = level.partition;
    return leiden_split_disconnected(level.graph, membership, level.communities);
  };
  const int checks = checks_of(split);
  EXPECT_GE(checks, static_cast<int>(2 * (kLevelNodes / kNodeBlock)));  // two passes over the nodes
  stops_at_each_point(checks, split);
}

TEST_F(LeidenInterrupt, RenumberingAndGroupingCheckEveryBlockOfIds) {
  const Ids ids(3 * kEdgeBlock, 7);
  const auto renumber = [&] {
    Ids copy = ids;
    return reindex_membership(copy, 8);
  };
  const int renumbering = checks_of(renumber);
  EXPECT_GE(renumbering, 3);
  stops_at_each_point(renumbering, renumber);
  const auto group = [&] { IdGroups groups(ids, 8); };
  const int grouping = checks_of(group);
  EXPECT_GE(grouping, 6);  // the count and the fill
  stops_at_each_point(grouping, group);
}

TEST_F(LeidenInterrupt, AWholeRunStopsAtEachPoint) {
  const CsrGraph graph = CsrGraph::build(kLevelNodes, grouped_edges(kLevelNodes), true, false);
  const auto run = [&] {
    return find_communities(graph.copy(), 2, LeidenObjective::Modularity, 1.0f, 0.01);
  };
  const int checks = checks_of(run);
  // Moving alone checks every kRowsPerCheck nodes: the other phases add as many again.
  EXPECT_GE(checks, static_cast<int>(4 * (kLevelNodes / kNodeBlock)));
  // A run draws from the thread's generator, so the next run may make a few
  // checks less: stop well before the end.
  stops_at_each_point(checks, run, {0, checks / 4, checks / 2});
}

}  // namespace
}  // namespace kavrel
