// Layer search and neighbour selection on small scripted graphs: which
// nodes are admitted, trimmed, chosen and refilled, and which distances are
// requested along the way (each request may become a proximity edge).
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/hnsw/graph.hpp"
#include "core/hnsw/scratch.hpp"
#include "core/hnsw/search_layer.hpp"
#include "core/hnsw/select_neighbors.hpp"

namespace kavrel::hnsw {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

/// Symmetric distances between named nodes; unlisted pairs are 1, a node is
/// at 0 from itself. Every request is recorded.
class Distances {
 public:
  Distances(std::initializer_list<std::tuple<NodeId, NodeId, float>> pairs) {
    for (auto [a, b, d] : pairs) table_[key(a, b)] = d;
  }
  void distances(NodeId a, std::span<const NodeId> ids, float* out) {
    for (std::size_t k = 0; k < ids.size(); ++k) out[k] = distance(a, ids[k]);
  }
  float distance(NodeId a, NodeId b) {
    requests.insert(key(a, b));
    ++count;
    if (a == b) return 0.0f;
    const auto it = table_.find(key(a, b));
    return it == table_.end() ? 1.0f : it->second;
  }
  bool requested(NodeId a, NodeId b) const { return requests.count(key(a, b)) != 0; }

  std::set<std::pair<NodeId, NodeId>> requests;
  int count = 0;

 private:
  static std::pair<NodeId, NodeId> key(NodeId a, NodeId b) { return {std::min(a, b), std::max(a, b)}; }
  std::map<std::pair<NodeId, NodeId>, float> table_;
};

HGraph graph_with(std::uint64_t n, std::initializer_list<std::pair<NodeId, std::vector<NodeId>>> lists) {
  HGraph g(1, n, 32, 16);
  for (const auto& [node, ids] : lists) g.set_neighbourhood(0, node, ids);
  return g;
}

// ---- layer search -------------------------------------------------------------

constexpr NodeId q = 0, a = 1, b = 2, x = 3, y = 4, w = 5;

/// The layer search's view of q: distances from the table.
struct ToQuery {
  Distances& table;
  void distances(std::span<const NodeId> ids, float* out) { table.distances(q, ids, out); }
};

struct SearchRun {
  std::set<NodeId> result;
  Distances distances;
  ScratchBuffers scratch;
};

/// Searches layer 0 of `g` from W = {a: 0.1, b: 0.2} (or `entries`) for q.
void run_search(SearchRun& run, const HGraph& g, std::uint64_t ef, bool strict, float threshold,
                std::vector<ScoredNode> entries = {{a, 0.1f}, {b, 0.2f}}) {
  ScratchBuffers& s = run.scratch;
  s.ensure_capacity(g.node_count());
  for (const ScoredNode& e : entries) s.nearest_neighbors.push(e);
  search_layer(g, 0, Beam{ef, strict, threshold}, s, ToQuery{run.distances});
  for (const ScoredNode& e : s.nearest_neighbors.storage()) run.result.insert(e.node);
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_TRUE(s.neighbor_copy.empty());
  EXPECT_TRUE(s.visited.none());
}

struct BeamCase {
  const char* name;
  float x_distance;  // of the neighbour a links to
  bool strict;
  float threshold;
  std::set<NodeId> result;
};

TEST(HnswSearchLayer, AdmissionAndTrimAroundTheThreshold) {
  const BeamCase cases[] = {
      {"strict: closer neighbour replaces the furthest", 0.15f, true, 0.5f, {a, x}},
      {"strict: a tie with the furthest is not admitted", 0.2f, true, 0.5f, {a, b}},
      {"relaxed: below the threshold nothing is trimmed", 0.15f, false, 0.5f, {a, b, x}},
      {"relaxed: furthest at the threshold is trimmed", 0.15f, false, 0.2f, {a, x}},
      {"relaxed: NaN threshold never trims", 0.15f, false, kNaN, {a, b, x}},
  };
  for (const BeamCase& c : cases) {
    SCOPED_TRACE(c.name);
    SearchRun run{{}, {{x, q, c.x_distance}, {a, q, 0.1f}, {b, q, 0.2f}}, {}};
    run_search(run, graph_with(6, {{a, {x, b}}}), 2, c.strict, c.threshold);
    EXPECT_EQ(run.result, c.result);
    // x was reached for the first time, so its distance was asked for; b
    // is an entry node and never evaluated again.
    EXPECT_EQ(run.distances.requests, (std::set<std::pair<NodeId, NodeId>>{{q, x}}));
  }
}

TEST(HnswSearchLayer, StopsAtTheFirstCandidateStrictlyBeyondTheFurthest) {
  // a admits x and (strict, ef 2) trims b; b is still a candidate, further
  // than everything kept, so the search stops before expanding it: w is
  // never reached. An equal distance goes on: x (0.2 = furthest) is expanded
  // and y, its neighbour, is evaluated.
  SearchRun run{{}, {{x, q, 0.2f}, {y, q, 0.9f}, {w, q, 0.0f}}, {}};
  run_search(run, graph_with(6, {{a, {x}}, {x, {y}}, {b, {w}}}), 2, true, 0.5f,
             {{a, 0.1f}, {b, 0.3f}});
  EXPECT_EQ(run.result, (std::set<NodeId>{a, x}));
  EXPECT_TRUE(run.distances.requested(q, y));
  EXPECT_FALSE(run.distances.requested(q, w));
}

TEST(HnswSearchLayer, EdgeCases) {
  {  // empty entry set: nothing evaluated
    SearchRun run{{}, {}, {}};
    run_search(run, graph_with(6, {{a, {x}}}), 4, false, 0.5f, {});
    EXPECT_TRUE(run.result.empty());
    EXPECT_EQ(run.distances.count, 0);
  }
  {  // one entry with an empty list
    SearchRun run{{}, {}, {}};
    run_search(run, graph_with(6, {}), 4, false, 0.5f, {{a, 0.1f}});
    EXPECT_EQ(run.result, std::set<NodeId>{a});
    EXPECT_EQ(run.distances.count, 0);
  }
  {  // an id listed twice is evaluated once; far nodes are evaluated though not admitted
    SearchRun run{{}, {{x, q, 0.9f}}, {}};
    run_search(run, graph_with(6, {{a, {x, x, b}}}), 2, true, 0.5f);
    EXPECT_EQ(run.result, (std::set<NodeId>{a, b}));
    EXPECT_EQ(run.distances.count, 1);
  }
  {  // with a NaN at the top of W no candidate stops the search: x (0.7) is
     // expanded, and y is evaluated though a full W admits nothing more
    SearchRun run{{}, {{x, q, 0.7f}, {y, q, 0.8f}}, {}};
    run_search(run, graph_with(6, {{a, {x}}, {x, {y}}}), 2, false, 0.5f, {{a, kNaN}});
    EXPECT_EQ(run.result, (std::set<NodeId>{a, x}));
    EXPECT_TRUE(run.distances.requested(q, y));
  }
  {  // ef 0, strict: a greedy walk that keeps one entry
    SearchRun run{{}, {{x, q, 0.05f}, {y, q, 0.01f}}, {}};
    run_search(run, graph_with(6, {{a, {x}}, {x, {y}}}), 0, true, 0.5f, {{a, 0.1f}});
    EXPECT_EQ(run.result, std::set<NodeId>{y});
  }
  {  // an id beyond the visited set faults
    SearchRun run{{}, {}, {}};
    HGraph g(1, 10, 32, 16);
    g.set_neighbourhood(0, a, std::vector<NodeId>{9});
    ScratchBuffers& s = run.scratch;
    s.ensure_capacity(6);
    s.nearest_neighbors.push({a, 0.1f});
    EXPECT_THROW(search_layer(g, 0, Beam{2, true, 0.5f}, s, ToQuery{run.distances}), Fault);
  }
}

// ---- neighbour selection --------------------------------------------------------

constexpr NodeId c = 3, d = 4, e2 = 5;

struct Selection {
  std::vector<NodeId> chosen;
  Distances distances;
};

Selection select(Distances distances, std::vector<NodeId> ids, std::uint64_t m, SelectionOptions options,
                 const HGraph& graph, NodeId query = q) {
  ScratchBuffers s = ScratchBuffers::with_capacity(graph.node_count(), 8, 8);
  select_neighbors(graph, query, 0, m, ids, options, s, distances);
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_TRUE(s.discarded.empty());
  EXPECT_TRUE(s.extension_copy.empty());
  EXPECT_TRUE(s.visited.none());
  return {s.selected, std::move(distances)};
}

// q's candidates a (0.1), b (0.2), c (0.3), d (0.4); b is closer to a than
// to q, c is not; d is close to a but far from c.
Distances example() {
  return {{q, a, 0.1f}, {q, b, 0.2f}, {q, c, 0.3f}, {q, d, 0.4f}, {b, a, 0.15f}, {c, a, 0.5f},
          {d, a, 0.05f}, {d, c, 0.9f}};
}

struct HeuristicCase {
  std::uint64_t m;
  bool keep_pruned;
  std::vector<NodeId> chosen;
};

TEST(HnswSelect, HeuristicChoosesCandidatesCloserToTheQueryThanToTheChosen) {
  const HeuristicCase cases[] = {
      {2, true, {a, c}}, {1, true, {a}}, {3, true, {a, c, b}}, {3, false, {a, c}}, {4, true, {a, c, b, d}},
      {0, true, {}},
  };
  const HGraph g(1, 8, 32, 16);
  for (const HeuristicCase& hc : cases) {
    SelectionOptions options{SelectionRule::heuristic, false, hc.keep_pruned, 0.5f};
    Selection r = select(example(), {a, b, c, d}, hc.m, options, g);
    EXPECT_EQ(r.chosen, hc.chosen) << "m=" << hc.m << " keep=" << hc.keep_pruned;
    // The pool's distances are always computed, m = 0 included.
    for (NodeId v : {a, b, c, d}) EXPECT_TRUE(r.distances.requested(q, v));
    if (hc.m >= 3) {
      // d fails against a but is still compared with c: no early exit.
      EXPECT_TRUE(r.distances.requested(d, c));
    }
  }
}

TEST(HnswSelect, DuplicatesAndEmptyPools) {
  const HGraph g(1, 8, 32, 16);
  const SelectionOptions keep{SelectionRule::heuristic, true, true, 0.5f};
  // A second copy of a chosen id is discarded (distance 0 to itself), and
  // the refill can still append it.
  EXPECT_EQ(select(example(), {a, a, c}, 2, keep, g).chosen, (std::vector<NodeId>{a, c}));
  EXPECT_EQ(select(example(), {a, a, c}, 3, keep, g).chosen, (std::vector<NodeId>{a, c, a}));
  // Nothing to choose from: nothing computed, even when extending.
  Selection none = select(example(), {}, 3, keep, g);
  EXPECT_TRUE(none.chosen.empty());
  EXPECT_EQ(none.distances.count, 0);
}

TEST(HnswSelect, ExtensionAddsNeighboursButNeverTheQueryItself) {
  // a's list holds the query and e2; extending brings e2 (0.05, nearest of
  // all) into the pool, but not q.
  const HGraph g = graph_with(8, {{a, {q, e2}}});
  const SelectionOptions extend{SelectionRule::heuristic, true, true, 0.5f};
  Selection r = select({{q, a, 0.1f}, {q, b, 0.2f}, {q, e2, 0.05f}, {e2, a, 0.5f}, {e2, b, 0.5f}}, {a, b}, 3,
                       extend, g);
  EXPECT_EQ(r.chosen, (std::vector<NodeId>{e2, a, b}));
  EXPECT_FALSE(r.distances.requested(q, q));
}

struct ThresholdCase {
  const char* name;
  float fourth;        // distance of d to q
  float d_to_chosen;   // distance of d to a, b and c
  std::uint64_t m;
  std::vector<NodeId> chosen;
};

TEST(HnswSelect, ThresholdFormGoesPastMWithinTheThreshold) {
  // Pool a 0.1, b 0.2, c 0.5, d; every pair among them is far (1.0) unless
  // the case brings d close to the chosen ones. Threshold 0.5.
  const ThresholdCase cases[] = {
      {"0.6 stops the choice", 0.6f, 1.0f, 2, {a, b, c}},
      {"NaN is tested, fails, and the refill takes it", kNaN, 1.0f, 2, {a, b, c, d}},
      {"m = 0: everything within the threshold", 0.6f, 1.0f, 0, {a, b, c}},
  };
  const HGraph g(1, 8, 32, 16);
  for (const ThresholdCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Distances distances{{q, a, 0.1f}, {q, b, 0.2f}, {q, c, 0.5f}, {q, d, tc.fourth},
                        {d, a, tc.d_to_chosen}, {d, b, tc.d_to_chosen}, {d, c, tc.d_to_chosen}};
    const SelectionOptions options{SelectionRule::threshold, false, true, 0.5f};
    EXPECT_EQ(select(distances, {a, b, c, d}, tc.m, options, g).chosen, tc.chosen);
  }
  // c (at the threshold) fails the test: once R holds m ids the refill no
  // longer takes it, while a rejected candidate strictly below is taken.
  Distances fail_c{{q, a, 0.1f}, {q, b, 0.2f}, {q, c, 0.5f}, {c, a, 0.01f}};
  const SelectionOptions options{SelectionRule::threshold, false, true, 0.5f};
  EXPECT_EQ(select(fail_c, {a, b, c}, 2, options, g).chosen, (std::vector<NodeId>{a, b}));
  Distances fail_b{{q, a, 0.1f}, {q, b, 0.2f}, {b, a, 0.01f}};
  EXPECT_EQ(select(fail_b, {a, b}, 1, options, g).chosen, (std::vector<NodeId>{a, b}));
}

TEST(HnswSelect, PlainRuleTakesTheMNearest) {
  ScratchBuffers s = ScratchBuffers::with_capacity(8, 8, 8);
  Distances distances = example();
  const std::vector<NodeId> ids{d, c, b, a};
  select_nearest(q, 2, ids, s, distances);
  EXPECT_EQ(s.selected, (std::vector<NodeId>{a, b}));
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_EQ(distances.count, 4);
}

}  // namespace
}  // namespace kavrel::hnsw
