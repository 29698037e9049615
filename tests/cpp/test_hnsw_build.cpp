// The parallel HNSW build: small exact cases, the invariants of a finished
// index under concurrent insertion (run with 2, 8 and 32 workers), faults
// from the kernel and the per-thread buffers they leave behind, and
// interruptions, after which the state is a new one again.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "utils/fault.hpp"
#include "core/hnsw/build.hpp"
#include "core/hnsw/mod.hpp"
#include "hnsw_layers.hpp"
#include "hnsw_test_kernel.hpp"
#include "scripted_poll.hpp"
#include "utils/interrupt.hpp"
#include "utils/progress/progress_bar.hpp"

namespace kavrel::hnsw {
namespace {

using testing::CountingKernel;
using testing::Point;
using testing::points_at;
using testing::random_points;
using State = HNSWState<Point, CountingKernel>;
using testing::Lists;
using testing::nested;

std::set<std::tuple<std::uint64_t, std::uint64_t, float>> edge_set(const State& state) {
  std::set<std::tuple<std::uint64_t, std::uint64_t, float>> edges;
  for (const auto& chunk : state.proximity_edges().shard_edges()) {
    for (const Edge& e : chunk) edges.insert({e.source, e.target, e.weight});
  }
  return edges;
}

/// What every finished build guarantees, whatever the interleaving: the
/// kernel always saw the smaller id first; the proximity edges are exactly
/// the computed pairs strictly below the threshold, with their exact
/// distance; lists hold ids of the dataset, never the owner itself; and,
/// when `caps_hold` (m at most the caps), no list is longer than its
/// layer's cap, plus m when insertions ran concurrently: a node's own
/// insertion does not check its own list, so while it is between its own
/// links (preempted, say), others may fill the list to the cap, and its m
/// links then come on top.
void expect_sound_index(const State& state, const CountingKernel& kernel, bool caps_hold,
                        bool concurrent = false) {
  const HNSWConfig& config = state.config();
  std::set<std::tuple<std::uint64_t, std::uint64_t, float>> expected;
  for (const testing::KernelCall& call : kernel.shared->log) {
    ASSERT_LE(call.a, call.b);
    if (call.d < config.proximity_threshold) expected.insert({call.a, call.b, call.d});
  }
  EXPECT_EQ(edge_set(state), expected);
  const std::uint64_t n = state.size();
  for (std::uint64_t layer = 0; layer < state.max_layers(); ++layer) {
    const Lists lists = nested(state.get_layer(layer).value());
    ASSERT_EQ(lists.size(), n);
    const std::uint64_t cap = (layer == 0 ? config.m_max0 : config.m_max) + (concurrent ? config.m : 0);
    for (std::uint64_t v = 0; v < n; ++v) {
      for (std::uint64_t id : lists[v]) {
        ASSERT_LT(id, n);
        ASSERT_NE(id, v);
      }
      if (caps_hold) {
        ASSERT_LE(lists[v].size(), cap) << "layer " << layer << " node " << v;
      }
    }
  }
}

std::unique_ptr<progress::ProgressBar> quiet_bar(std::uint64_t total) {
  return progress::ProgressBar::create(total, progress::Style{}, "test", std::chrono::milliseconds(1000));
}

// ---- small exact cases ---------------------------------------------------------

TEST(HnswBuild, EmptyDatasetFaultsAndStaysUnbuilt) {
  CountingKernel kernel;
  State state({}, kernel, HNSWConfig{});
  EXPECT_THROW(static_cast<void>(build(state, nullptr)), Fault);
  EXPECT_FALSE(state.is_built());
}

TEST(HnswBuild, OneItemBecomesTheEntryPointWithoutLinks) {
  CountingKernel kernel;
  State state(points_at({0.5f}), kernel, HNSWConfig{});
  auto bar = quiet_bar(1);
  ASSERT_TRUE(build(state, bar.get()).has_value());
  EXPECT_TRUE(state.is_built());
  EXPECT_EQ(bar->position(), 1u);
  const auto entry = state.entry_point().get();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->node, 0u);
  EXPECT_LE(entry->level, 1u);
  EXPECT_EQ(kernel.calls(), 0u);
  for (std::uint64_t layer = 0; layer < 2; ++layer) EXPECT_EQ(nested(state.get_layer(layer).value()), Lists(1));
}

TEST(HnswBuild, TwoItemsAreLinkedOnEveryLayerTheyShare) {
  for (const float gap : {0.25f, 0.75f}) {
    CountingKernel kernel;
    State state(points_at({0.0f, gap}), kernel, HNSWConfig{});
    ASSERT_TRUE(build(state, nullptr).has_value());
    // Linked layers are 0..min(L0, l1); the entry point is the higher node.
    const EntryNode entry = state.entry_point().get().value();
    std::uint64_t linked = 0;
    for (std::uint64_t layer = 0; layer < state.max_layers(); ++layer) {
      const Lists lists = nested(state.get_layer(layer).value());
      if (lists == Lists{{1}, {0}}) {
        EXPECT_EQ(linked, layer);  // a prefix of the layers
        ++linked;
      } else {
        EXPECT_EQ(lists, Lists(2));
      }
    }
    EXPECT_GE(linked, 1u);
    // Node 1 links up to the lower level of the two: below its own level
    // when it became the entry point, up to its own level otherwise.
    EXPECT_LE(linked, entry.node == 1 ? entry.level : entry.level + 1);
    using Edges = std::set<std::tuple<std::uint64_t, std::uint64_t, float>>;
    const Edges expected = gap < 0.5f ? Edges{{0, 1, gap}} : Edges{};
    EXPECT_EQ(edge_set(state), expected);
  }
}

TEST(HnswBuild, SecondBuildIsRefusedAndChangesNothing) {
  CountingKernel kernel;
  State state(random_points(50, 3), kernel, HNSWConfig{});
  ASSERT_TRUE(build(state, nullptr).has_value());
  const std::uint64_t calls = kernel.calls();
  const Lists layer0 = nested(state.get_layer(0).value());
  const auto result = build(state, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Index has already been built. Construct a new HNSWState to build again.");
  EXPECT_EQ(kernel.calls(), calls);
  EXPECT_EQ(nested(state.get_layer(0).value()), layer0);
  EXPECT_TRUE(state.is_built());
}

TEST(HnswBuild, MZeroMakesNoLinksAndOnlyEntryPointDistances) {
  CountingKernel kernel;
  HNSWConfig config;
  config.m = 0;
  State state(random_points(200, 4), kernel, config);
  ASSERT_TRUE(build(state, nullptr).has_value());
  for (std::uint64_t layer = 0; layer < state.max_layers(); ++layer) {
    EXPECT_EQ(nested(state.get_layer(layer).value()), Lists(200));
  }
  // One distance per insertion after the first, to the entry point of the moment.
  EXPECT_LE(kernel.calls(), 199u);
  expect_sound_index(state, kernel, true);
}

// ---- invariants under concurrency -------------------------------------------------

struct Variant {
  const char* name;
  void (*apply)(HNSWConfig&);
  bool caps_hold;
};

const Variant kVariants[] = {
    {"defaults", [](HNSWConfig&) {}, true},
    {"small caps", [](HNSWConfig& c) { c.m = 2; c.m_max = 2; c.m_max0 = 4; c.ef_construction = 8; }, true},
    {"extend, no refill, strict", [](HNSWConfig& c) {
       c.extend_candidates = true; c.keep_pruned_connections = false; c.strict_ef = true; c.m_max0 = 6;
     }, true},
    {"plain rule, shuffled", [](HNSWConfig& c) {
       c.use_heuristic = false; c.shuffle = true; c.m = 4; c.m_max = 4; c.m_max0 = 5;
     }, true},
    // m above the caps: a node's own lists keep m links until others shrink them.
    {"m above the caps", [](HNSWConfig& c) { c.m = 6; c.m_max = 2; c.m_max0 = 3; }, false},
    // The threshold form may keep more than the cap.
    {"threshold neighbourhood", [](HNSWConfig& c) { c.threshold_based_neighbourhood = true; c.proximity_threshold = 0.01f; }, false},
    {"zero caps and beam", [](HNSWConfig& c) { c.m_max = 0; c.m_max0 = 0; c.ef_construction = 0; c.ef_init = 0; }, false},
    {"tiny cache", [](HNSWConfig& c) { c.cache_capacity = 3; c.cache_shards = 2; c.m_l = 1.0; }, true},
};

// Under ThreadSanitizer every access costs tens of times more.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kConcurrentItems = 300;
#else
constexpr std::size_t kConcurrentItems = 1500;
#endif

class HnswConcurrentBuild : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(HnswConcurrentBuild, EveryVariantGivesASoundIndex) {
  const std::uint64_t threads = GetParam();
  // Let the runtime start as many workers as asked, beyond the core count.
  tbb::global_control allow(tbb::global_control::max_allowed_parallelism, threads);
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    CountingKernel kernel;
    HNSWConfig config;
    config.proximity_threshold = 0.02f;
    config.n_threads = threads;
    variant.apply(config);
    const std::size_t n = kConcurrentItems;
    State state(random_points(n, threads), kernel, config);
    auto bar = quiet_bar(n);
    ASSERT_TRUE(build(state, bar.get()).has_value());
    EXPECT_TRUE(state.is_built());
    EXPECT_EQ(bar->position(), n);
    expect_sound_index(state, kernel, variant.caps_hold, threads > 1);
    if (config.m > 0 && config.m_max0 > 0) {
      // Every node keeps at least one link on layer 0.
      const Lists layer0 = nested(state.get_layer(0).value());
      for (std::size_t v = 0; v < n; ++v) ASSERT_FALSE(layer0[v].empty()) << v;
    }
  }
}

// One worker: the caps hold exactly.
INSTANTIATE_TEST_SUITE_P(Workers, HnswConcurrentBuild, ::testing::Values(1, 2, 8, 32));

// No setting is checked: the extremes of each build a sound index, without
// reserving what a huge setting asks for and without a fault.
TEST(HnswBuild, ExtremeSettingsGiveASoundIndex) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Variant extremes[] = {
      {"m 0", [](HNSWConfig& c) { c.m = 0; }, false},
      {"zero caps", [](HNSWConfig& c) { c.m_max = 0; c.m_max0 = 0; }, false},
      {"zero beams", [](HNSWConfig& c) { c.ef_construction = 0; c.ef_init = 0; }, false},
      {"m_l NaN", [](HNSWConfig& c) { c.m_l = kNaN; }, false},
      {"m_l inf", [](HNSWConfig& c) { c.m_l = kInf; }, false},
      {"m_l -1", [](HNSWConfig& c) { c.m_l = -1.0; }, false},
      {"m_l 0", [](HNSWConfig& c) { c.m_l = 0.0; }, false},
      {"no cache", [](HNSWConfig& c) { c.cache_shards = 0; c.cache_capacity = 0; }, false},
      {"largest cache", [](HNSWConfig& c) { c.cache_capacity = kMax; }, false},
      {"largest m, m_max0 and beam",
       [](HNSWConfig& c) { c.m = kMax; c.m_max0 = kMax; c.ef_construction = kMax; }, false},
      {"threshold NaN", [](HNSWConfig& c) { c.proximity_threshold = static_cast<float>(kNaN); }, false},
      {"threshold -inf", [](HNSWConfig& c) { c.proximity_threshold = static_cast<float>(-kInf); }, false},
      {"every flag flipped", [](HNSWConfig& c) {
         c.extend_candidates = true; c.keep_pruned_connections = false; c.strict_ef = true; c.shuffle = true;
       }, false},
      {"plain rule", [](HNSWConfig& c) { c.use_heuristic = false; }, false},
      {"threshold neighbourhood", [](HNSWConfig& c) { c.threshold_based_neighbourhood = true; }, false},
      // More workers than the machine runs: as many as it does.
      {"largest n_threads", [](HNSWConfig& c) { c.n_threads = kMax; }, false},
  };
  for (const Variant& variant : extremes) {
    SCOPED_TRACE(variant.name);
    CountingKernel kernel;
    HNSWConfig config;
    config.n_threads = 2;
    variant.apply(config);
    State state(random_points(60, 13), kernel, config);
    ASSERT_TRUE(build(state, nullptr).has_value());
    EXPECT_TRUE(state.is_built());
    expect_sound_index(state, kernel, variant.caps_hold, true);
  }
}

// ---- faults -------------------------------------------------------------------

class HnswFault : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(HnswFault, KernelFaultLeavesTheStateUnbuiltAndTheThreadsClean) {
  const std::uint64_t threads = GetParam();  // 0 = the shared default pool, kept across builds
  for (const std::uint64_t fault_after : {0, 1, 500}) {
    SCOPED_TRACE(fault_after);
    CountingKernel failing;
    failing.shared->fault_after = fault_after;
    HNSWConfig config;
    config.n_threads = threads;
    State state(random_points(800, 5), failing, config);
    EXPECT_THROW(static_cast<void>(build(state, nullptr)), Fault);
    EXPECT_FALSE(state.is_built());
    if (SCRATCH.peek()) {
      EXPECT_TRUE(SCRATCH.peek()->is_clear());
    }

    // The same state builds again on top of what was made.
    failing.shared->fault_after = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(build(state, nullptr).has_value());
    EXPECT_TRUE(state.is_built());

    // A new state on the same threads starts from clean buffers.
    CountingKernel kernel;
    State next(random_points(800, 6), kernel, config);
    ASSERT_TRUE(build(next, nullptr).has_value());
    expect_sound_index(next, kernel, true, threads != 1);  // 0: the default pool's workers
    if (SCRATCH.peek()) {
      EXPECT_TRUE(SCRATCH.peek()->is_clear());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, HnswFault, ::testing::Values(0, 4));

TEST(HnswFaultKeepsWhatWasMade, TheLinksEdgesAndEntryPointRemain) {
  CountingKernel failing;
  failing.shared->fault_after = 2000;
  HNSWConfig config;
  config.n_threads = 2;
  config.proximity_threshold = 0.05f;
  State state(random_points(800, 9), failing, config);
  EXPECT_THROW(static_cast<void>(build(state, nullptr)), Fault);
  EXPECT_FALSE(state.is_built());
  EXPECT_TRUE(state.entry_point().get().has_value());
  EXPECT_GT(state.proximity_edges().size(), 0u);
  const Lists layer0 = nested(state.get_layer(0).value());
  EXPECT_TRUE(std::ranges::any_of(layer0, [](const auto& list) { return !list.empty(); }));
}

// ---- interruptions ---------------------------------------------------------------

/// What a new state holds: empty lists on every layer, no entry point, no
/// proximity edge, no cached pair, no distance counted, unbuilt.
void expect_new_state(const State& state) {
  EXPECT_FALSE(state.is_built());
  EXPECT_FALSE(state.entry_point().get().has_value());
  EXPECT_EQ(state.proximity_edges().size(), 0u);
  for (std::uint64_t layer = 0; layer < state.graph().layer_count(); ++layer) {
    ASSERT_EQ(nested(state.get_layer(layer).value()), Lists(state.size())) << "layer " << layer;
  }
  const auto n = static_cast<NodeId>(state.size());
  for (NodeId lo = 0; lo < n; ++lo) {
    for (NodeId hi = lo; hi < n; ++hi) {
      ASSERT_FALSE(state.cache().find(lo, hi).has_value()) << lo << ", " << hi;
    }
  }
  EXPECT_EQ(state.distance_counts().requests, 0u);
  EXPECT_EQ(state.distance_counts().kernel_calls, 0u);
}

class HnswInterrupt : public testing_poll::ScriptedPoll,
                      public ::testing::WithParamInterface<std::uint64_t> {};

// The build checks before every insertion but the first (the parallel
// loop's units, one item each). Stopped at any of those checks, on one
// worker, several or the shared pool, the build keeps nothing: the state is
// a new one again, and the next build is a fresh one (on one worker, no
// list then holds an id twice and every cap holds, as in a fresh build).
TEST_P(HnswInterrupt, StopsAtEachPointAndLeavesANewState) {
  using testing_poll::polls;
  using testing_poll::stop_after;
  const std::uint64_t threads = GetParam();  // 0 = the shared default pool
  constexpr std::size_t kItems = kConcurrentItems / 2;
  HNSWConfig config;
  config.n_threads = threads;
  config.proximity_threshold = 0.02f;
  const std::vector<Point> points = random_points(kItems, 11);

  // The checks of a whole build, on the calling thread.
  int checks = 0;
  {
    CountingKernel kernel;
    State state(points, kernel, config);
    polls = 0;
    ASSERT_TRUE(build(state, nullptr).has_value());
    checks = polls;
  }
  // On one worker the calling thread runs every insertion; with more it
  // runs a share that varies from build to build, so the stops come early.
  if (threads == 1) {
    EXPECT_EQ(checks, static_cast<int>(kItems - 1));
  }
  ASSERT_GE(checks, 8);
  const std::vector<int> stops =
      threads == 1 ? std::vector<int>{0, 1, checks / 2, checks - 1} : std::vector<int>{0, 1, std::min(checks / 8, 16)};
  for (const int stop : stops) {
    SCOPED_TRACE(stop);
    CountingKernel kernel;
    State state(points, kernel, config);
    auto bar = quiet_bar(kItems);
    polls = 0;
    stop_after = stop;
    EXPECT_THROW(static_cast<void>(build(state, bar.get())), interrupt::Interrupted);
    EXPECT_EQ(polls, stop + 1);
    if (stop > 0) {
      EXPECT_GT(kernel.calls(), 0u);  // work was done, and is gone
    }
    EXPECT_LT(bar->position(), kItems);
    expect_new_state(state);
    if (SCRATCH.peek()) {
      EXPECT_TRUE(SCRATCH.peek()->is_clear());
    }

    // The next build starts afresh: what it leaves is what it computed.
    stop_after = -1;
    kernel.shared->log.clear();
    ASSERT_TRUE(build(state, nullptr).has_value());
    EXPECT_TRUE(state.is_built());
    expect_sound_index(state, kernel, true, threads != 1);
    if (threads == 1) {
      for (std::uint64_t layer = 0; layer < state.max_layers(); ++layer) {
        for (const auto& list : nested(state.get_layer(layer).value())) {
          ASSERT_EQ(std::set<std::uint64_t>(list.begin(), list.end()).size(), list.size()) << layer;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, HnswInterrupt, ::testing::Values(1, 4, 0));

}  // namespace
}  // namespace kavrel::hnsw
