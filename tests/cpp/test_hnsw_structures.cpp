// The shared pieces of an HNSW state: layer counts, the graph's lists and
// locks, the distance cache and its contract, the proximity edges, the entry
// point, the scratch buffers and the configuration's text forms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "utils/fault.hpp"
#include "core/hnsw/config.hpp"
#include "core/hnsw/graph.hpp"
#include "core/hnsw/insert.hpp"
#include "core/hnsw/mod.hpp"
#include "core/hnsw/scratch.hpp"
#include "hnsw_files.hpp"
#include "hnsw_layers.hpp"
#include "hnsw_test_kernel.hpp"

namespace kavrel::hnsw {
namespace {

using testing::CountingKernel;
using testing::flat_layers;
using testing::Lists;
using testing::nested;
using testing::Point;
using testing::points_at;

// The double values feed the m_l arguments of the layer and level tests; the float NaN is a
// distance returned by the scripted kernel.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// ---- layer counts and level draws -----------------------------------------

struct LayerCase {
  // Dataset size, level multiplier and the layer count expected for that pair.
  std::uint64_t n;
  double m_l;
  std::uint64_t layers;
};

TEST(HnswLayers, CountFollowsLnNTimesMl) {
  const LayerCase cases[] = {
      {0, 0.36, 2},       {1, 0.36, 2},        {2, 0.36, 3},       {16, 0.36, 3},
      {17, 0.36, 4},      {100, 0.36, 4},      {1000, 0.36, 5},    {10000, 0.36, 6},
      {100000, 0.36, 7},  {1000000, 0.36, 7},  {10000000, 0.36, 8}, {100, 0.0, 2},
      {1, 1e300, 2},      {5, kNaN, 2},        {5, -0.36, 2},
      // ceil(ln n * m_l) saturates at 2^64 - 1; adding 2 wraps to 1 layer.
      {2, kInf, 1},       {0, -0.36, 1},
  };
  for (const LayerCase& c : cases) {
    EXPECT_EQ(layer_count(c.n, c.m_l), c.layers) << "n=" << c.n << " m_l=" << c.m_l;
  }
}

// A generator that hands out one fixed 64-bit value.
struct FixedRng {
  // Each draw returns this value, so the drawn level depends only on v, m_l and the cap.
  std::uint64_t value;
  std::uint64_t next_u64() { return value; }
};

TEST(HnswLayers, LevelDrawIsCappedAndSaturated) {
  struct Case {
    std::uint64_t v;
    double m_l;
    std::uint64_t max_layers;
    std::uint64_t level;
  };
  // With u taken from v as the first two case comments give, the level is floor(-ln u · m_l): 1022
  // · ln 2 · 0.36 ≈ 255.0 gives 255 and 53 · ln 2 · 0.36 ≈ 13.2 gives 13. The all-ones v puts u
  // near 1 and gives 0, an infinite m_l is held to max_layers - 1, and NaN, negative or zero m_l
  // give 0.
  const Case cases[] = {
      {0, 0.36, 1000, 255},              // u = 0 becomes 2^-1022
      {std::uint64_t{1} << 11, 0.36, 1000, 13},  // u = 2^-53
      {0, 0.36, 4, 3},                   // capped at max_layers - 1
      {~std::uint64_t{0}, 0.36, 1000, 0},
      {12345, kNaN, 1000, 0},
      {12345, -1.0, 1000, 0},
      {12345, kInf, 7, 6},
      {12345, 0.0, 7, 0},
      {0, 0.36, 1, 0},
  };
  for (const Case& c : cases) {
    FixedRng rng{c.v};
    EXPECT_EQ(draw_level(rng, c.m_l, c.max_layers), c.level) << c.v << " " << c.m_l;
  }
}

// ---- graph ------------------------------------------------------------------

std::vector<NodeId> list_of(const HGraph& g, std::uint64_t layer, NodeId node) {
  std::vector<NodeId> out{99};  // snapshot must empty the buffer first
  g.neighbors_snapshot(layer, node, out);
  return out;
}

// add_edge writes the pair into both nodes' lists on the given layer only, with no check for an
// entry already there.
TEST(HnswGraph, EdgesAreAppendedBothWaysWithoutDuplicateCheck) {
  HGraph g(3, 12, 32, 16);
  // A self-edge adds nothing: node 5's list stays empty.
  g.add_edge(1, 5, 5);
  EXPECT_TRUE(list_of(g, 1, 5).empty());
  g.add_edge(1, 9, 5);
  // The reverse call repeats the pair, so each node now lists the other twice and neighbors_len
  // counts both copies.
  g.add_edge(1, 5, 9);
  EXPECT_EQ(list_of(g, 1, 5), (std::vector<NodeId>{9, 9}));
  EXPECT_EQ(list_of(g, 1, 9), (std::vector<NodeId>{5, 5}));
  EXPECT_EQ(g.neighbors_len(1, 9), 2u);
  EXPECT_TRUE(list_of(g, 0, 5).empty());
  EXPECT_TRUE(list_of(g, 2, 5).empty());
  // Layer 2 was never touched, so all 12 of its lists are empty.
  EXPECT_EQ(nested(g.copy_layer(2)), Lists(12));
}

TEST(HnswGraph, ListsGrowPastTheirInlineRoomAndShrinkBack) {
  // Cap 2 gives 3 inline slots; longer lists live in a heap block.
  for (std::uint64_t layer : {0, 1}) {
    HGraph g(2, 200, 2, 2);
    std::vector<NodeId> expected;
    // Appending one id at a time and checking after each step covers the move from inline slots to
    // the heap block and every later growth of that block.
    for (NodeId v = 1; v < 150; ++v) {
      g.add_edge(layer, 0, v);
      expected.push_back(v);
      ASSERT_EQ(list_of(g, layer, 0), expected);
    }
    const std::vector<NodeId> shorter{7, 3};
    // Two ids fit inline again, so this overwrite shrinks the list back below the spill point.
    g.set_neighbourhood(layer, 0, shorter);
    EXPECT_EQ(list_of(g, layer, 0), shorter);
    std::vector<NodeId> longer(40);
    for (NodeId i = 0; i < 40; ++i) longer[i] = 100 + i;
    // Forty ids written in one call go straight from inline room to a heap block.
    g.set_neighbourhood(layer, 0, longer);
    EXPECT_EQ(list_of(g, layer, 0), longer);
    g.set_neighbourhood(layer, 0, {});
    EXPECT_EQ(g.neighbors_len(layer, 0), 0u);
  }
}

TEST(HnswGraph, ClearEmptiesEveryListAndGivesTheMemoryBack) {
  // With caps of 2, the loop grows node 0's lists on layers 0, 1 and 2 far past their inline room,
  // so memory_bytes must rise above the fresh value.
  HGraph g(3, 200, 2, 2);
  const std::size_t new_bytes = g.memory_bytes();
  for (NodeId v = 1; v < 150; ++v) {
    g.add_edge(0, 0, v);  // spills node 0's layer-0 list
    g.add_edge(v % 2 + 1, v, 0);  // upper-layer records, one spilled
  }
  ASSERT_GT(g.memory_bytes(), new_bytes);
  // clear keeps the layer and node counts, empties every list and returns memory_bytes to the
  // freshly built value.
  g.clear();
  EXPECT_EQ(g.layer_count(), 3u);
  EXPECT_EQ(g.node_count(), 200u);
  for (std::uint64_t layer = 0; layer < 3; ++layer) EXPECT_EQ(nested(g.copy_layer(layer)), Lists(200));
  EXPECT_EQ(g.memory_bytes(), new_bytes);
  // It works as a new graph does.
  g.add_edge(2, 4, 7);
  EXPECT_EQ(list_of(g, 2, 4), (std::vector<NodeId>{7}));
  EXPECT_EQ(list_of(g, 2, 7), (std::vector<NodeId>{4}));
  // A graph with no nodes reports zero bytes after clear.
  HGraph empty(2, 0, 32, 16);
  empty.clear();
  EXPECT_EQ(empty.memory_bytes(), 0u);
}

TEST(HnswGraph, OutOfRangeLayerOrNodeFaults) {
  // With 2 layers and 4 nodes, layer 2 and node 4 are the first values out of range, and each call
  // below must fault on them.
  HGraph g(2, 4, 32, 16);
  std::vector<NodeId> buffer;
  EXPECT_THROW(g.neighbors_len(2, 0), Fault);
  EXPECT_THROW(g.neighbors_snapshot(0, 4, buffer), Fault);
  // Node 1 is valid but the other end, 4, is not.
  EXPECT_THROW(g.add_edge(0, 1, 4), Fault);
  EXPECT_TRUE(list_of(g, 0, 1).empty());  // nothing appended before the fault
  EXPECT_THROW(g.set_neighbourhood(1, 7, std::vector<NodeId>{1}), Fault);
  EXPECT_THROW(g.copy_layer(2), Fault);
  // The node count itself is checked against kMaxNodes at construction.
  EXPECT_THROW(HGraph(2, kMaxNodes + 1, 32, 16), Fault);
}

TEST(HnswGraph, EmptyDatasetHasLayersWithoutLists) {
  HGraph g(2, 0, 32, 16);
  EXPECT_EQ(g.layer_count(), 2u);
  EXPECT_EQ(g.copy_layer(1).size(), 0u);
}

TEST(HnswGraph, FromListsKeepsEveryListAndRefusesOtherShapes) {
  // Node 0's layer-0 list holds 1 twice, and building from lists keeps duplicates as given.
  const std::vector<Lists> lists = {{{1, 2, 1}, {0}, {0, 2}}, {{}, {}, {0}}, {{}, {}, {}}};
  auto g = testing::graph_of(3, flat_layers(lists), 2, 2);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->layer_count(), 3u);
  for (std::uint64_t layer = 0; layer < 3; ++layer) EXPECT_EQ(nested(g->copy_layer(layer)), lists[layer]);

  // The first offending value in layer and node order is named.
  struct Case {
    std::uint64_t n;
    std::vector<Lists> lists;
    const char* error;
  };
  // Each case breaks the shape once: too many lists on layer 0, too few on layer 1, an id past the
  // node count, an id far past a single item, and a dataset one past kMaxNodes.
  const Case cases[] = {
      {2, lists, "layer 0 holds 3 neighbour lists for 2 items"},
      {3, {{{}, {}, {}}, {{}, {}}}, "layer 1 holds 2 neighbour lists for 3 items"},
      {3, {{{1}, {0, 3, 9}, {}}}, "node id 3 in the list of node 1 on layer 0 is out of range for 3 items"},
      {1, {{{4294967295u}}}, "node id 4294967295 in the list of node 0 on layer 0 is out of range for 1 items"},
      {kMaxNodes + 1, {}, "a dataset of 4294967296 items exceeds the index limit of 4294967295 items"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::graph_of(c.n, flat_layers(c.lists), 2, 2).error().message, c.error);
  }
  // No items and no layers build a graph with zero layers rather than an error.
  EXPECT_EQ(testing::graph_of(0, {}, 2, 2)->layer_count(), 0u);
}

// ---- the cache and the cached distance ---------------------------------------

struct ShardCase {
  // Requested capacity and shard count, then the shard count and per-shard capacity the cache
  // should settle on.
  std::uint64_t capacity;
  std::uint64_t shards;
  std::uint64_t count;
  std::uint64_t per_shard;
};

TEST(HnswCache, ShardLayout) {
  // Shard counts round up to a power of two (0 → 1, 3 → 4, 65 → 128) and the capacity splits
  // evenly among them, as in 2000000 / 128 = 15625. A per-shard capacity never drops below 1, as
  // 10 / 64, 0 / 4 and 5 / 2^63 show.
  const ShardCase cases[] = {
      {2000000, 64, 64, 31250}, {2000000, 0, 1, 2000000}, {2000000, 1, 1, 2000000},
      {2000000, 2, 2, 1000000}, {2000000, 3, 4, 500000},  {2000000, 65, 128, 15625},
      {10, 64, 64, 1},          {0, 4, 4, 1},             {5, std::uint64_t{1} << 63, std::uint64_t{1} << 63, 1},
  };
  for (const ShardCase& c : cases) {
    const ShardedCache cache(c.capacity, c.shards, 1000);
    EXPECT_EQ(cache.shard_count(), c.count) << c.shards;
    EXPECT_EQ(cache.mask(), c.count - 1);
    EXPECT_EQ(cache.shard_capacity(), c.per_shard) << c.capacity << "/" << c.shards;
    // At most 1000 shards are checked, which keeps the 2^63-shard case cheap. Each shard's table
    // must hold between 1 and its capacity in slots.
    for (std::uint64_t s = 0; s < std::min<std::uint64_t>(c.count, 1000); ++s) {
      ASSERT_LE(cache.shard_slots(s), c.per_shard);
      ASSERT_GE(cache.shard_slots(s), 1u);
    }
  }
  try {
    // 2^63 + 1 would have to round up to 2^64, which does not fit, so construction faults with the
    // message checked below.
    ShardedCache(100, (std::uint64_t{1} << 63) + 1, 10);
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    const std::string message = fault.what();
    EXPECT_NE(message.find("cache_shards 9223372036854775809 has no power of two within 64 bits"), std::string::npos)
        << message;
  }
}

TEST(HnswCache, ACapacityBeyondTheMachineKeepsWithinItsMemory) {
  // 200,000 items have 2 * 10^10 pairs: a table with room for all of them
  // would take terabytes. The tables stay within a share of the memory
  // (their pages are only touched where entries land), so the cache is made.
  const ShardedCache cache(std::numeric_limits<std::uint64_t>::max(), 64, 200000);
  EXPECT_EQ(cache.shard_count(), 64u);
  EXPECT_GE(cache.shard_slots(0), 1u);
}

TEST(HnswCache, HoldsTheLastValueOrNothingWithinItsBound) {
  // 7 entries per shard, 8 shards: far fewer than the pairs inserted.
  ShardedCache cache(56, 8, 100);
  std::map<std::pair<NodeId, NodeId>, float> last;
  for (int round = 0; round < 3; ++round) {
    // hi steps by 3 from lo, so a pair like (3, 4) is never inserted. Each round writes new
    // values, so any hit must equal the last one written.
    for (NodeId lo = 0; lo < 40; ++lo) {
      for (NodeId hi = lo; hi < 40; hi += 3) {
        const float d = static_cast<float>(round * 1000 + lo * 40 + hi);
        cache.insert(lo, hi, d);
        last[{lo, hi}] = d;
      }
    }
  }
  std::vector<std::size_t> held(8, 0);
  for (const auto& [key, value] : last) {
    if (const auto hit = cache.find(key.first, key.second)) {
      EXPECT_EQ(*hit, value);
      // Hits are tallied by the low three bits of the smaller id, taken here as the shard of the
      // key.
      ++held[key.first & 7];
    }
  }
  // Each shard keeps at most its 7 entries, yet at least one survives.
  for (std::size_t s = 0; s < 8; ++s) {
    EXPECT_LE(held[s], 7u);
    EXPECT_GE(held[s], 1u);
  }
  EXPECT_FALSE(cache.find(3, 4).has_value());  // never inserted
}

HNSWConfig with_threshold(float threshold) {
  // A default configuration with only the proximity threshold changed.
  HNSWConfig config;
  config.proximity_threshold = threshold;
  return config;
}

TEST(HnswDistance, PairIsComputedOnceSmallerIdFirst) {
  CountingKernel kernel;
  HNSWState<Point, CountingKernel> state(points_at({0, 0, 0, 0.25f, 0, 0, 0, 0.5f}), kernel,
                                         with_threshold(0.5f));
  // The kernel is asked once, with the smaller id first. The repeat in the other order is served
  // from the cache, so requests reach 2 while kernel calls stay at 1.
  EXPECT_EQ(state.distance(7, 3), 0.25f);
  ASSERT_EQ(kernel.shared->log.size(), 1u);
  EXPECT_EQ(kernel.shared->log[0].a, 3u);
  EXPECT_EQ(kernel.shared->log[0].b, 7u);
  EXPECT_EQ(state.distance(3, 7), 0.25f);
  EXPECT_EQ(kernel.calls(), 1u);
  const auto totals = state.distance_counts();
  EXPECT_EQ(totals.requests, 2u);
  EXPECT_EQ(totals.kernel_calls, 1u);
  // Since 0.25 is below the 0.5 threshold, the computed pair is also stored as one proximity edge,
  // with the smaller id as source.
  const auto edges = state.proximity_edges().shard_edges();
  std::vector<Edge> flat;
  for (const auto& chunk : edges) flat.insert(flat.end(), chunk.begin(), chunk.end());
  EXPECT_EQ(flat, (std::vector<Edge>{{3, 7, 0.25f}}));
  // Id 8 is past the eight points, so the request faults.
  EXPECT_THROW(state.distance(8, 0), Fault);
}

TEST(HnswDistance, OnlyDistancesStrictlyBelowTheThresholdBecomeEdges) {
  CountingKernel kernel;
  // Scripted: (0, 1) at the threshold, (0, 2) NaN, (0, 3) below, (4, 4) a
  // self-pair below, (1, 2) above.
  kernel.shared->script = [](std::uint32_t a, std::uint32_t b) {
    if (a == 0 && b == 1) return 0.5f;
    if (a == 0 && b == 2) return kNaNf;
    if (a == 0 && b == 3) return 0.4999f;
    if (a == 4 && b == 4) return 0.0f;
    return 0.75f;
  };
  HNSWState<Point, CountingKernel> state(points_at({0, 0, 0, 0, 0}), kernel, with_threshold(0.5f));
  // Requests arrive in either order; (1, 0) and (3, 0) reach the script as (0, 1) and (0, 3). Each
  // pair is computed once: five kernel calls for ten requests.
  for (auto [i, j] : std::vector<std::pair<NodeId, NodeId>>{{1, 0}, {0, 2}, {3, 0}, {4, 4}, {2, 1}}) {
    state.distance(i, j);
    state.distance(i, j);  // cached, whatever the value
  }
  EXPECT_EQ(kernel.calls(), 5u);
  std::set<std::tuple<std::uint64_t, std::uint64_t, float>> edges;
  for (const auto& chunk : state.proximity_edges().shard_edges()) {
    for (const Edge& e : chunk) edges.insert({e.source, e.target, e.weight});
  }
  // Only 0.4999 and the self-pair's 0.0 are strictly below 0.5. The value 0.5 itself, NaN and 0.75
  // leave no edge.
  EXPECT_EQ(edges, (std::set<std::tuple<std::uint64_t, std::uint64_t, float>>{{0, 3, 0.4999f}, {4, 4, 0.0f}}));
}

TEST(HnswProximityEdges, InsertionReplacesAndIterationSeesEveryPair) {
  // Each of the 300 × 20 pairs is written twice, and the second weight lo + hi must replace the
  // first, so size stays at 6000 distinct pairs.
  ProximityEdges map;
  std::map<std::pair<std::uint64_t, std::uint64_t>, float> expected;
  for (NodeId lo = 0; lo < 300; ++lo) {
    for (NodeId hi = lo; hi < lo + 20; ++hi) {
      map.insert(lo, hi, 1.0f);
      map.insert(lo, hi, static_cast<float>(lo + hi));
      expected[{lo, hi}] = static_cast<float>(lo + hi);
    }
  }
  EXPECT_EQ(map.size(), expected.size());
  std::map<std::pair<std::uint64_t, std::uint64_t>, float> seen;
  for (const auto& chunk : map.shard_edges()) {
    // emplace fails on a pair already seen, so each pair must appear exactly once across all shard
    // chunks.
    for (const Edge& e : chunk) EXPECT_TRUE(seen.emplace(std::pair{e.source, e.target}, e.weight).second);
  }
  EXPECT_EQ(seen, expected);

  // After clear every chunk is empty, and the map still accepts new pairs.
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  for (const auto& chunk : map.shard_edges()) EXPECT_TRUE(chunk.empty());
  map.insert(3, 4, 0.5f);
  EXPECT_EQ(map.size(), 1u);
}

TEST(HnswCache, ClearForgetsEveryEntry) {
  // clear must drop all 100 entries while keeping the same table size that a fresh cache of the
  // same shape gets.
  ShardedCache cache(1000, 4, 100);
  for (NodeId lo = 0; lo < 100; ++lo) cache.insert(lo, lo + 1, 0.5f);
  ASSERT_TRUE(cache.find(7, 8).has_value());
  cache.clear();
  for (NodeId lo = 0; lo < 100; ++lo) EXPECT_FALSE(cache.find(lo, lo + 1).has_value()) << lo;
  EXPECT_EQ(cache.shard_slots(0), ShardedCache(1000, 4, 100).shard_slots(0));
  cache.insert(7, 8, 0.25f);
  EXPECT_EQ(cache.find(7, 8), 0.25f);
}

// ---- state construction -----------------------------------------------------

TEST(HnswState, NewStateIsEmptyAndUnbuilt) {
  CountingKernel kernel;
  HNSWState<Point, CountingKernel> state(testing::random_points(10, 1), kernel, HNSWConfig{});
  // Ten points under the default m_l of 0.36 give ln 10 · 0.36 ≈ 0.83, rounded up to 1, plus 2: 3
  // layers, each holding ten empty lists. Construction makes no kernel call.
  EXPECT_EQ(state.max_layers(), 3u);
  EXPECT_FALSE(state.is_built());
  EXPECT_FALSE(state.entry_point().get().has_value());
  EXPECT_EQ(state.proximity_edges().size(), 0u);
  EXPECT_EQ(kernel.calls(), 0u);
  EXPECT_EQ(nested(state.get_layer(2).value()), Lists(10));
  EXPECT_EQ(state.get_layer(3).error().message, "layer index 3 out of range: index has 3 layers (0..2)");

  // An empty dataset still gets the minimum of 2 layers, with no lists in them.
  HNSWState<Point, CountingKernel> empty({}, kernel, HNSWConfig{});
  EXPECT_EQ(empty.max_layers(), 2u);
  EXPECT_EQ(empty.get_layer(0).value().size(), 0u);
  EXPECT_EQ(empty.get_layer(2).error().message, "layer index 2 out of range: index has 2 layers (0..1)");
}

TEST(HnswState, LoadingConstructorRestoresTheStoredParts) {
  CountingKernel kernel;
  const std::vector<Lists> lists = {{{1}, {0}}};
  HNSWConfig config;
  config.m = 3;
  // As a file gives them: a pair stored twice keeps its last distance.
  ProximityEdges edges;
  for (const Edge& e : {Edge{0, 1, 0.5f}, Edge{0, 0, 0.0f}, Edge{0, 1, 0.25f}}) {
    edges.insert(static_cast<NodeId>(e.source), static_cast<NodeId>(e.target), e.weight);
  }
  StoredState stored{.dataset_size = 2,
                     .layers = testing::graph_of(2, flat_layers(lists)).value(),
                     .entry_point = IndexEntryPoint{1, 0},
                     .config = config,
                     .max_layers = 7,
                     .proximity_edges = std::move(edges),
                     .has_been_built = true};
  HNSWState<Point, CountingKernel> state(points_at({0, 1}), kernel, std::move(stored));
  // max_layers is taken from the stored value, 7, while get_layer is bounded by the single layer
  // the stored graph holds.
  EXPECT_EQ(state.max_layers(), 7u);
  EXPECT_EQ(state.config().m, 3u);
  EXPECT_TRUE(state.is_built());
  EXPECT_EQ(state.entry_point().get(), (EntryNode{1, 0}));
  EXPECT_EQ(nested(state.get_layer(0).value()), lists[0]);
  EXPECT_EQ(state.get_layer(1).error().message, "layer index 1 out of range: index has 1 layers (0..0)");
  // The pair (0, 1), stored twice, keeps 0.25, and the self-pair (0, 0) counts as its own edge,
  // giving two.
  EXPECT_EQ(state.proximity_edges().size(), 2u);
  EXPECT_EQ(state.index().proximity_edges.size(), 2u);
  for (const Edge& e : state.index().proximity_edges) {
    EXPECT_EQ(e.weight, e.target == 1 ? 0.25f : 0.0f);
  }
  // Restoring the stored parts makes no kernel call.
  EXPECT_EQ(kernel.calls(), 0u);

  HNSWState<Point, CountingKernel> none(points_at({}), kernel,
                                        StoredState{.dataset_size = 0,
                                                    .layers = testing::graph_of(0, {}).value(),
                                                    .entry_point = std::nullopt,
                                                    .config = config,
                                                    .max_layers = 0,
                                                    .proximity_edges = {},
                                                    .has_been_built = false});
  // With no layers, the error still prints the range as 0..0.
  EXPECT_EQ(none.get_layer(0).error().message, "layer index 0 out of range: index has 0 layers (0..0)");
}

// ---- entry point --------------------------------------------------------------

TEST(HnswEntryPoint, OnlyAStrictlyHigherLevelReplacesIt) {
  // try_update takes a level and a node, and only a strictly higher level replaces the held node:
  // the tie at level 2 keeps node 10.
  EntryPoint ep;
  EXPECT_FALSE(ep.get().has_value());
  ep.try_update(2, 10);
  EXPECT_EQ(ep.get(), (EntryNode{10, 2}));
  ep.try_update(2, 11);
  EXPECT_EQ(ep.get(), (EntryNode{10, 2}));
  ep.try_update(3, 12);
  EXPECT_EQ(ep.get(), (EntryNode{12, 3}));
  ep.clear();
  EXPECT_FALSE(ep.get().has_value());
  // After clear, any level, even 0, is accepted.
  ep.try_update(0, 4);
  EXPECT_EQ(ep.get(), (EntryNode{4, 0}));
}

// ---- scratch ------------------------------------------------------------------

TEST(HnswScratch, VisitedSetGrowsNeverShrinksAndClearsWhatWasSet) {
  VisitedSet visited;
  // ensure_size only grows, so the later request for 10 leaves 1000 bits.
  visited.ensure_size(1000);
  visited.ensure_size(10);
  EXPECT_EQ(visited.size(), 1000u);
  // test_and_set returns the bit's previous value and sets it.
  EXPECT_FALSE(visited.test_and_set(999));
  EXPECT_TRUE(visited.test_and_set(999));
  EXPECT_FALSE(visited.test_and_set(0));
  // Index 1000 is one past the size and faults rather than growing the set.
  EXPECT_THROW(visited.test_and_set(1000), Fault);
  visited.clear();
  EXPECT_TRUE(visited.none());
  for (NodeId id = 0; id < 1000; ++id) ASSERT_FALSE(visited.test_and_set(id));  // all cleared
  visited.clear();  // the whole-block path
  EXPECT_FALSE(visited.test_and_set(500));
}

TEST(HnswScratch, SlotIsLentOnceAtATimeAndComesBackClear) {
  ScratchSlot slot;
  {
    // While this lease lives the slot is lent out, so a second lease faults.
    ScratchSlot::Lease lease = slot.lease(64, 8, 4);
    lease.buffers().selected.push_back(3);
    lease.buffers().nearest_neighbors.push({1, 0.5f});
    lease.buffers().visited.test_and_set(7);
    EXPECT_THROW(static_cast<void>(slot.lease(64, 8, 4)), Fault);
  }
  // Ending the lease returns the buffers to the slot with the pushed entries and the set bit
  // cleared.
  ASSERT_TRUE(slot.peek().has_value());
  EXPECT_TRUE(slot.peek()->is_clear());
  try {
    // A larger visited request grows the buffers. Leaving through a thrown fault must still return
    // them clear, keeping the grown size of 128.
    ScratchSlot::Lease lease = slot.lease(128, 8, 4);
    lease.buffers().candidates.push({2, 0.1f});
    lease.buffers().visited.test_and_set(100);
    fault("an insertion fails midway");
  } catch (const Fault&) {
  }
  EXPECT_TRUE(slot.peek()->is_clear());
  EXPECT_EQ(slot.peek()->visited.size(), 128u);
}

// ---- configuration text -------------------------------------------------------

TEST(HnswConfigText, LongAndShortForms) {
  // The long form prints every field of the defaults; the short form keeps only the threshold and
  // ef_construction.
  const HNSWConfig defaults;
  EXPECT_EQ(long_form(defaults),
            "HNSWConfig(\n"
            "  proximity_threshold=0.5, ef_construction=64,\n"
            "  m=16, m_max=16, m_max0=32, m_l=0.36,\n"
            "  ef_init=1, extend_candidates=false, keep_pruned_connections=true,\n"
            "  cache_capacity=2000000, cache_shards=64,\n"
            "  n_threads=0, shuffle=false, use_heuristic=true,\n"
            "  strict_ef=false, threshold_based_neighbourhood=false\n"
            ")");
  EXPECT_EQ(short_form(defaults), "HNSWConfig(threshold=0.5, ef_c=64)");
  HNSWConfig c;
  c.proximity_threshold = 0.3f;
  EXPECT_EQ(short_form(c), "HNSWConfig(threshold=0.3, ef_c=64)");
  // Infinity prints as inf, and a tiny m_l is written in fixed digits rather than exponent form.
  c.proximity_threshold = std::numeric_limits<float>::infinity();
  c.ef_construction = 0;
  EXPECT_EQ(short_form(c), "HNSWConfig(threshold=inf, ef_c=0)");
  c.m_l = 1e-7;
  EXPECT_NE(long_form(c).find("m_l=0.0000001,"), std::string::npos);
}

}  // namespace
}  // namespace kavrel::hnsw
