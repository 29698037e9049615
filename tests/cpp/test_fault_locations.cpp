// Internal-fault reports name the function whose input was wrong: the
// helpers that build a fault's message pass their caller's location on, so
// none of them shows up as the place of the fault.
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/csr_graph.hpp"
#include "core/hnsw/graph.hpp"
#include "core/hnsw/mod.hpp"
#include "core/hnsw/scratch.hpp"
#include "core/leiden/utils.hpp"
#include "hnsw_test_kernel.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

/// The location of the Fault that `call` throws (a test failure without one).
template <class Call>
std::source_location fault_location(Call&& call) {
  try {
    call();
  } catch (const Fault& f) {
    return f.where();
  }
  ADD_FAILURE() << "no fault";
  return {};
}

/// Whether the function named at `where` is `name` (a qualified name's last
/// part, or the whole of it), not a helper.
::testing::AssertionResult names(const std::source_location& where, std::string_view name) {
  const std::string_view function = where.function_name();
  if (function.find(name) != std::string_view::npos && function.find("fault") == std::string_view::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "reported at " << where.file_name() << ":" << where.line() << " in "
                                       << function << ", expected " << name;
}

bool in_this_file(const std::source_location& where) {
  return std::string_view(where.file_name()).ends_with("test_fault_locations.cpp");
}

TEST(FaultLocation, CsrGraphNamesTheQueryAndTheBuild) {
  const std::vector<Edge> edges{{0, 1, 0.5f}};
  const CsrGraph g = CsrGraph::build(2, edges, true, true);
  EXPECT_TRUE(names(fault_location([&] { g.neighbors(2); }), "CsrGraph::neighbors"));
  EXPECT_TRUE(names(fault_location([&] { g.strength(2); }), "CsrGraph::strength"));
  const std::vector<Edge> bad{{0, 5, 0.5f}};
  EXPECT_TRUE(names(fault_location([&] { CsrGraph::build(2, bad, true, true); }), "CsrGraph::build_from"));
}

TEST(FaultLocation, CommunityIdsNameTheRenumberingAndTheGrouping) {
  std::vector<std::uint64_t> ids{0, 3};
  EXPECT_TRUE(names(fault_location([&] { reindex_membership(ids, 3); }), "reindex_membership"));
  EXPECT_TRUE(names(fault_location([&] { IdGroups groups(ids, 3); }), "IdGroups::IdGroups"));
}

TEST(FaultLocation, HnswStateNamesItsDistanceNotItsNodeCheck) {
  using hnsw::testing::CountingKernel;
  using hnsw::testing::Point;
  CountingKernel kernel;
  hnsw::HNSWState<Point, CountingKernel> state(hnsw::testing::points_at({0.0f, 0.5f}), kernel,
                                               hnsw::HNSWConfig{});
  EXPECT_TRUE(names(fault_location([&] { state.distance(2, 0); }), "HNSWState<T, D>::distance"));
  const std::vector<hnsw::NodeId> ids{1, 2};
  float out[2];
  EXPECT_TRUE(names(fault_location([&] { state.distances(0, ids, out); }), "HNSWState<T, D>::distances("));
  // A caller outside the state passes its own location.
  EXPECT_TRUE(in_this_file(fault_location([&] { state.check_node(2); })));
}

TEST(FaultLocation, HnswGraphNamesTheOperationGivenTheBadId) {
  hnsw::HGraph g(2, 4, 8, 4);
  std::vector<hnsw::NodeId> copy;
  EXPECT_TRUE(names(fault_location([&] { g.neighbors_len(2, 0); }), "HGraph::neighbors_len"));
  EXPECT_TRUE(names(fault_location([&] { g.neighbors_snapshot(0, 4, copy); }), "HGraph::neighbors_snapshot"));
  EXPECT_TRUE(names(fault_location([&] { g.add_edge(0, 1, 4); }), "HGraph::add_edge"));
  EXPECT_TRUE(names(fault_location([&] { g.set_neighbourhood(0, 9, copy); }), "HGraph::set_neighbourhood"));
}

TEST(FaultLocation, VisitedSetNamesWhoeverMarkedTheNode) {
  hnsw::VisitedSet visited;
  visited.ensure_size(10);
  EXPECT_TRUE(in_this_file(fault_location([&] { visited.test_and_set(10); })));
}

}  // namespace
}  // namespace kavrel
