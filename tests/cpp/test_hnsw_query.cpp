// Query search over built indexes of 1-D points: answers against brute
// force, the result's shape, what searching leaves untouched, and its
// parallel form.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/hnsw/build.hpp"
#include "core/hnsw/search.hpp"
#include "hnsw_files.hpp"
#include "hnsw_test_kernel.hpp"
#include "utils/progress/progress_bar.hpp"

namespace kavrel::hnsw {
namespace {

using testing::CountingKernel;
using testing::Point;
using State = HNSWState<Point, CountingKernel>;

/// The k nearest of `data` to `q` by |x_q - x_i|, ties by id.
std::vector<Neighbor> brute_force(const std::vector<Point>& data, const Point& q, std::size_t k) {
  std::vector<Neighbor> all;
  for (const Point& p : data) all.emplace_back(p.id, std::fabs(q.x - p.x));
  std::sort(all.begin(), all.end(), closer);
  all.resize(std::min(k, all.size()));
  return all;
}

std::vector<Point> queries(std::size_t n) {
  std::vector<Point> q = testing::random_points(n, 99);
  for (Point& p : q) p.id = 1000000;  // outside items: no node id
  return q;
}

struct Built {
  explicit Built(std::size_t n, HNSWConfig config = {})
      : data(testing::random_points(n, 5)), state(data, kernel, config) {
    EXPECT_TRUE(build(state, nullptr).has_value());
  }
  std::vector<Point> data;
  CountingKernel kernel;
  State state;
};

TEST(HnswQuery, UnbuiltIndexIsRefusedBeforeAnySearch) {
  CountingKernel kernel;
  const State state(testing::random_points(5, 1), kernel, HNSWConfig{});
  const auto result = parallel_search<Point>(state, queries(3), 1, 64, 1, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Index has not been built yet. Call build() before search().");
  EXPECT_EQ(kernel.calls(), 0u);
}

TEST(HnswQuery, WideBeamFindsTheExactNeighbours) {
  Built index(300);
  const std::vector<Point> q = queries(40);
  for (const std::uint64_t k : {0, 1, 10, 300, 1000}) {
    // ef as large as the dataset never trims: every reachable node is kept.
    const auto lists = parallel_search<Point>(index.state, q, k, 300, 2, nullptr).value();
    ASSERT_EQ(lists.size(), q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
      EXPECT_EQ(lists[i], brute_force(index.data, q[i], k)) << "k " << k << " query " << i;
    }
  }
}

TEST(HnswQuery, NarrowBeamGivesAtMostKSortedTrueDistances) {
  HNSWConfig config;
  config.proximity_threshold = 0.0f;  // no relaxed beam: W holds at most max(ef, 1)
  Built index(500, config);
  const std::vector<Point> q = queries(30);
  for (const std::uint64_t ef : {0, 1, 4, 40}) {
    const auto lists = parallel_search<Point>(index.state, q, 10, ef, 0, nullptr).value();
    for (std::size_t i = 0; i < q.size(); ++i) {
      const std::vector<Neighbor>& list = lists[i];
      EXPECT_LE(list.size(), std::min<std::uint64_t>(std::max<std::uint64_t>(ef, 1), 10));
      EXPECT_FALSE(list.empty());
      EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), closer));
      for (const auto& [id, d] : list) {
        ASSERT_LT(id, 500u);
        EXPECT_EQ(d, std::fabs(q[i].x - index.data[id].x));
      }
    }
  }
}

TEST(HnswQuery, SearchingChangesNothingInTheState) {
  Built index(200);
  const HNSWIndex before = index.state.index();
  const auto counts = index.state.distance_counts();
  const std::uint64_t calls = index.kernel.calls();
  const auto lists = parallel_search<Point>(index.state, queries(50), 5, 32, 3, nullptr).value();
  EXPECT_GT(index.kernel.calls(), calls);  // queries call the kernel directly...
  const auto after_counts = index.state.distance_counts();
  EXPECT_EQ(after_counts.requests, counts.requests);  // ...not through the cache
  const HNSWIndex after = index.state.index();
  EXPECT_TRUE(testing::same_record(after, before));  // nor add proximity edges
  // Same answers on any number of threads, and again.
  for (const std::uint64_t threads : {1, 8}) {
    EXPECT_EQ(parallel_search<Point>(index.state, queries(50), 5, 32, threads, nullptr).value(), lists);
  }
}

TEST(HnswQuery, QueriesSeeTheirKernelDistanceFirstArgument) {
  Built index(20);
  index.kernel.shared->log.clear();
  const Point q{1000000, 0.5f};
  const std::vector<Point> one{q};
  static_cast<void>(parallel_search<Point>(index.state, one, 3, 8, 1, nullptr).value());
  ASSERT_FALSE(index.kernel.shared->log.empty());
  for (const auto& call : index.kernel.shared->log) EXPECT_EQ(call.a, q.id);
}

TEST(HnswQuery, EdgeCasesOfTheIndex) {
  // One item: every query gets it, at its distance.
  Built one(1);
  const auto lists = parallel_search<Point>(one.state, queries(3), 4, 1, 1, nullptr).value();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lists[i], (std::vector<Neighbor>{{0, std::fabs(queries(3)[i].x - one.data[0].x)}}));
  }
  // No queries: no lists.
  EXPECT_TRUE(parallel_search<Point>(one.state, {}, 4, 1, 1, nullptr).value().empty());

  // A built index without an entry point (only a file can make one)
  // answers every query with an empty list.
  HNSWIndex file = one.state.index();
  file.entry_point.reset();
  CountingKernel kernel;
  const State loaded(one.data, kernel, testing::restore(file, 1).value());
  EXPECT_EQ(parallel_search<Point>(loaded, queries(2), 4, 1, 1, nullptr).value(),
            (std::vector<std::vector<Neighbor>>(2)));
  EXPECT_EQ(kernel.calls(), 0u);
}

TEST(HnswQuery, BarAdvancesOncePerQuery) {
  Built index(50);
  auto bar = progress::ProgressBar::create(7, progress::Style{}, "test", std::chrono::milliseconds(1000));
  ASSERT_TRUE(parallel_search<Point>(index.state, queries(7), 2, 8, 4, bar.get()).has_value());
  EXPECT_EQ(bar->position(), 7u);
}

}  // namespace
}  // namespace kavrel::hnsw
