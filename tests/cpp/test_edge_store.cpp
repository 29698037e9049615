/*
 * Checks EdgeStore, which keeps an edge list with a node count in either 32-bit or 64-bit id
 * records. The width is chosen from the node count and from the ids themselves. create copies a
 * list, gather concatenates chunk vectors and frees them, and edges() widens the records back to
 * Edge values. Further cases cover index access with negative indices, the str and repr text,
 * graph building from either width, and the check of ids against the node count that waits until a
 * graph is built.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/edge_store.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

// This is the largest 32-bit value; node counts up to it keep narrow records.
constexpr std::uint64_t kMax32 = 4294967295ull;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(EdgeStore, WidthFollowsNodeCount) {
  struct Case {
    std::uint64_t node_count;
    StoreWidth width;
  };
  // The width switches exactly between 2^32 - 1 and 2^32 nodes. A node count of 0 is still narrow
  // even though the edge's ids are not below it.
  for (const Case& c : {Case{0, StoreWidth::U32}, Case{kMax32, StoreWidth::U32},
                        Case{kMax32 + 1, StoreWidth::U64},
                        Case{std::numeric_limits<std::uint64_t>::max(), StoreWidth::U64}}) {
    const EdgeStore store = EdgeStore::create(c.node_count, {{0, 1, 0.5f}});
    EXPECT_EQ(store.width(), c.width) << c.node_count;
    EXPECT_EQ(store.node_count(), c.node_count);
    EXPECT_EQ(store.edges(), (std::vector<Edge>{{0, 1, 0.5f}}));
  }
}

TEST(EdgeStore, WideIdUnderSmallNodeCountIsKeptWhole) {
  // Such an id already breaks "ids below node_count", but storing it in 32
  // bits would silently turn it into a different, valid-looking node.
  const std::vector<Edge> edges{{0, 1, 0.75f}, {1, kMax32 + 1, 0.25f}, {kMax32 + 7, 2, 0.5f}};
  const EdgeStore store = EdgeStore::create(3, edges);
  EXPECT_EQ(store.width(), StoreWidth::U64);
  EXPECT_EQ(store.node_count(), 3u);
  EXPECT_EQ(store.edges(), edges);
  // An id equal to kMax32 still fits in 32 bits, so only ids above it force the wide layout.
  EXPECT_EQ(EdgeStore::create(3, {{0, kMax32, 1.0f}}).width(), StoreWidth::U32);
}

TEST(EdgeStore, GatherConcatenatesChunksInOrderAndReleasesThem) {
  const std::vector<std::vector<Edge>> parts{
      {{0, 1, 0.5f}, {0, 2, 0.25f}}, {}, {{1, 2, -0.0f}}, {{2, 2, kNaN}, {1, 0, kInf}}};
  std::vector<Edge> expected;
  for (const auto& part : parts) expected.insert(expected.end(), part.begin(), part.end());
  struct Case {
    std::uint64_t node_count;
    StoreWidth width;
  };
  for (const Case& c : {Case{3, StoreWidth::U32}, Case{kMax32, StoreWidth::U32},
                        Case{kMax32 + 1, StoreWidth::U64}}) {
    // Each case gets a fresh copy, because gather empties the chunks it is given.
    std::vector<std::vector<Edge>> chunks = parts;
    const EdgeStore store = EdgeStore::gather(c.node_count, chunks);
    EXPECT_EQ(store.width(), c.width) << c.node_count;
    EXPECT_EQ(store.node_count(), c.node_count);
    const std::vector<Edge> got = store.edges();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].source, expected[i].source) << i;
      EXPECT_EQ(got[i].target, expected[i].target) << i;
      // Weights are compared as bits because NaN never equals itself and -0.0 equals 0.0 under ==.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].weight),
                std::bit_cast<std::uint32_t>(expected[i].weight)) << i;
    }
    // A capacity of 0 shows that gather released each chunk's memory rather than only clearing it.
    for (const auto& chunk : chunks) EXPECT_EQ(chunk.capacity(), 0u);
  }
  std::vector<std::vector<Edge>> none;
  EXPECT_EQ(EdgeStore::gather(7, none).size(), 0u);
}

TEST(EdgeStore, KeepsOrderDuplicatesAndSelfLoops) {
  const std::vector<Edge> edges{{2, 1, 0.3f}, {1, 2, 0.3f}, {1, 2, 0.3f}, {4, 4, -0.0f},
                                {0, 9, kInf}};
  const EdgeStore store = EdgeStore::create(5, edges);
  EXPECT_EQ(store.size(), edges.size());
  EXPECT_EQ(store.edges(), edges);
  // -0.0 equals 0.0 under ==, so its sign is checked separately. Edge {0, 9} lies outside 5 nodes
  // and is still stored unchanged.
  EXPECT_TRUE(std::signbit(store.edges()[3].weight));
}

TEST(EdgeStore, ItemAccessNormalisesNegativeIndices) {
  const EdgeStore store = EdgeStore::create(3, {{0, 1, 0.9f}, {1, 2, 0.7f}});
  struct Case {
    std::int64_t idx;
    std::uint64_t source;  // of the expected edge
  };
  // Negative indices count from the end: -1 is the last edge, and -2 with two edges is the first.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{-1, 1}, Case{-2, 0}}) {
    auto edge = edge_at_index(store, c.idx);
    ASSERT_TRUE(edge.has_value()) << c.idx;
    EXPECT_EQ(edge->source, c.source) << c.idx;
  }
  EXPECT_EQ(*edge_at_index(store, -1), (Edge{1, 2, 0.7f}));
}

TEST(EdgeStore, ItemAccessOutOfRangeNamesIndexAsGiven) {
  const EdgeStore two = EdgeStore::create(3, {{0, 1, 0.9f}, {1, 2, 0.7f}});
  const EdgeStore none = EdgeStore::create(0, {});
  struct Case {
    const EdgeStore* store;
    std::int64_t idx;
    const char* message;
  };
  // The message repeats the index exactly as passed, including both int64 extremes. The minimum
  // has no positive counterpart in int64, so normalising it by negation is not possible.
  for (const Case& c : {
           Case{&two, 2, "index 2 out of range for EdgeStore of length 2"},
           Case{&two, -3, "index -3 out of range for EdgeStore of length 2"},
           Case{&two, std::numeric_limits<std::int64_t>::max(),
                "index 9223372036854775807 out of range for EdgeStore of length 2"},
           Case{&two, std::numeric_limits<std::int64_t>::min(),
                "index -9223372036854775808 out of range for EdgeStore of length 2"},
           Case{&none, 0, "index 0 out of range for EdgeStore of length 0"},
           Case{&none, -1, "index -1 out of range for EdgeStore of length 0"},
       }) {
    auto edge = edge_at_index(*c.store, c.idx);
    ASSERT_FALSE(edge.has_value()) << c.idx;
    EXPECT_EQ(edge.error().message, c.message);
  }
}

TEST(EdgeStore, StrCountsEdgesNotNodes) {
  // str reports the number of edges, 2 here, although the store has 3 nodes.
  EXPECT_EQ(edge_store_str(EdgeStore::create(3, {{0, 1, 0.9f}, {1, 2, 0.7f}})), "EdgeStore(n=2)");
  EXPECT_EQ(edge_store_str(EdgeStore::create(0, {})), "EdgeStore(n=0)");
}

TEST(EdgeStore, ReprOfSmallStores) {
  EXPECT_EQ(edge_store_repr(EdgeStore::create(0, {})), "[\n]");
  // Each edge prints as "u, v, w," on its own line. The first line follows "[ ", the rest are
  // indented two spaces, and "]" closes on a final line.
  EXPECT_EQ(edge_store_repr(EdgeStore::create(3, {{0, 1, 0.9f}, {1, 2, 0.7f}})),
            "[ 0, 1, 0.9,\n  1, 2, 0.7,\n]");
  // Weights print without exponent notation, so 1e-7 becomes 0.0000001, and the special values
  // appear as NaN, -0 and -inf. An id above 32 bits prints in full.
  EXPECT_EQ(edge_store_repr(EdgeStore::create(kMax32 + 1, {{kMax32 + 1, 0, 1.0f},
                                                           {0, 0, kNaN},
                                                           {1, 2, -0.0f},
                                                           {2, 3, 1e-7f},
                                                           {3, 4, -kInf}})),
            "[ 4294967296, 0, 1,\n  0, 0, NaN,\n  1, 2, -0,\n  2, 3, 0.0000001,\n  3, 4, -inf,\n]");
}

// Adds edges from i to i + 1 for each i below count, so a chain of count edges needs count + 1
// nodes.
std::vector<Edge> chain(std::uint64_t count) {
  std::vector<Edge> edges;
  for (std::uint64_t i = 0; i < count; ++i) edges.push_back({i, i + 1, 0.5f});
  return edges;
}

TEST(EdgeStore, ReprShowsTenEdgesInFull) {
  std::string expected = "[ 0, 1, 0.5,";
  for (int i = 1; i < 10; ++i) {
    expected += "\n  " + std::to_string(i) + ", " + std::to_string(i + 1) + ", 0.5,";
  }
  expected += "\n]";
  // Ten edges is the largest store that prints with nothing left out.
  EXPECT_EQ(edge_store_repr(EdgeStore::create(11, chain(10))), expected);
}

TEST(EdgeStore, ReprElidesTheMiddleOfLongerStores) {
  // From eleven edges on, only the first five and last five print, with a "   ..." line between
  // them. Here the edge from 5 to 6 is the one left out.
  EXPECT_EQ(edge_store_repr(EdgeStore::create(12, chain(11))),
            "[ 0, 1, 0.5,\n  1, 2, 0.5,\n  2, 3, 0.5,\n  3, 4, 0.5,\n  4, 5, 0.5,\n"
            "   ...\n"
            "  6, 7, 0.5,\n  7, 8, 0.5,\n  8, 9, 0.5,\n  9, 10, 0.5,\n  10, 11, 0.5,\n]");
  const std::string long_repr = edge_store_repr(EdgeStore::create(1001, chain(1000)));
  EXPECT_TRUE(long_repr.ends_with("\n   ...\n  995, 996, 0.5,\n  996, 997, 0.5,\n"
                                  "  997, 998, 0.5,\n  998, 999, 0.5,\n  999, 1000, 0.5,\n]"));
}

TEST(EdgeStore, GraphOfEitherWidthMatchesGraphOfWidenedEdges) {
  const std::vector<Edge> edges{{0, 1, 0.9f}, {1, 2, 0.8f}, {2, 2, 0.5f}, {3, 0, 0.1f}};
  const EdgeStore narrow = EdgeStore::create(4, edges);
  // The wide store is built straight from 64-bit records holding the same edges. The narrow store
  // is asserted narrow so that both layouts really are compared.
  const EdgeStore wide(4, EdgeStore::Records64{{0, 1, 0.9f}, {1, 2, 0.8f}, {2, 2, 0.5f},
                                               {3, 0, 0.1f}});
  ASSERT_EQ(narrow.width(), StoreWidth::U32);
  for (const EdgeStore* store : {&narrow, &wide}) {
    for (const bool use_weight : {false, true}) {
      for (const bool is_distance : {false, true}) {
        const CsrGraph got = store->graph(use_weight, is_distance);
        // The reference graph is built from plain Edge values, so either width must widen its
        // records to the same list.
        const CsrGraph want = CsrGraph::build(4, edges, use_weight, is_distance);
        EXPECT_EQ(got.n(), want.n());
        EXPECT_EQ(got.m(), want.m());
        ASSERT_EQ(got.adjacency().size(), want.adjacency().size());
        for (std::size_t i = 0; i < got.adjacency().size(); ++i) {
          EXPECT_EQ(got.adjacency()[i].neighbor, want.adjacency()[i].neighbor);
          EXPECT_EQ(got.adjacency()[i].weight, want.adjacency()[i].weight);
        }
      }
    }
  }
}

TEST(EdgeStore, IdAtOrAboveNodeCountIsAcceptedUntilAGraphIsBuilt) {
  // Node 5 lies outside 3 nodes, yet create keeps the edge; only graph() checks ids, and it
  // faults.
  const EdgeStore store = EdgeStore::create(3, {{0, 5, 0.1f}});
  EXPECT_EQ(store.edges(), (std::vector<Edge>{{0, 5, 0.1f}}));
  EXPECT_THROW(store.graph(true, true), Fault);
}

}  // namespace
}  // namespace kavrel
