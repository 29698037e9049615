/*
 * Tests the exact threshold-edge search, the cross-set pair search and exact k-nearest-neighbour
 * search against naive double loops that call the kernel once per pair. A scripted kernel returns
 * the target item's stored value as the distance, so every distance is chosen by the test. It
 * counts calls through shared atomics, flags any call whose first argument lacks the smaller id,
 * and can fault after a set number of calls. Seeded Tanimoto fingerprint sets check that one and
 * eight threads give the same edges or neighbour lists, with identical float bits, as the naive
 * loops. Progress bar positions must equal the call counts, and faults raised on workers must
 * reach the caller.
 */
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/exact/exact_edges.hpp"
#include "core/exact/exact_nearest_neighbors.hpp"
#include "kernels/molecules/tanimoto.hpp"
#include "utils/fault.hpp"
#include "utils/fingerprints.hpp"
#include "utils/progress/progress_bar.hpp"

namespace kavrel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Exact bit comparison separates -0.0 from +0.0 and matches a NaN with a NaN of the same bits,
// where == would equate the zeros and never match a NaN.
std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

// Test double: items carry the distance they produce, and the kernel counts
// its calls, records the argument order and can fault after a number of calls.
struct Item {
  std::uint64_t id;
  float value;
};

struct ScriptedKernel {
  // Held through shared_ptr so every copy of the kernel, including those the search may take,
  // updates the same counter and flag that the test reads afterwards; this is also what lets a
  // const call() change them.
  std::shared_ptr<std::atomic<std::uint64_t>> calls = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> order_ok = std::make_shared<std::atomic<bool>>(true);
  // The largest value means the scripted fault never fires in these tests unless a test lowers it.
  std::uint64_t fault_after = std::numeric_limits<std::uint64_t>::max();
  bool first_is_smaller = true;  // edges: a has the smaller id; kNN: a is the query

  // Distance = the target's value, so tests script every distance exactly.
  float call(const Item& a, const Item& b) const {
    // fetch_add returns the count before this call, so adding one gives this call's number: with
    // fault_after 5000, calls 1 to 5000 succeed and the 5001st faults.
    if (calls->fetch_add(1) + 1 > fault_after) fault("scripted kernel fault");
    // Any single call with the order wrong clears the flag for good, so one final check covers the
    // whole run.
    if (first_is_smaller && !(a.id < b.id)) order_ok->store(false);
    return b.value;
  }
};

// Tests only read the bar's position, which must end at the number of kernel calls.
std::unique_ptr<progress::ProgressBar> make_bar(std::uint64_t total) {
  return progress::ProgressBar::create(total, progress::Style{}, "test", std::chrono::milliseconds(1000));
}

BitFingerprint bits(std::vector<int> values) {
  // A raw bool array rather than std::vector<bool>, whose packed storage cannot back a
  // std::span<const bool>.
  std::unique_ptr<bool[]> flags(new bool[values.size()]);
  for (std::size_t i = 0; i < values.size(); ++i) flags[i] = values[i] != 0;
  return BitFingerprint::from_list(std::span<const bool>(flags.get(), values.size()));
}

std::vector<BitFingerprint> random_bit_set(std::uint64_t seed, std::size_t n, std::vector<std::size_t> lengths) {
  std::mt19937_64 rng(seed);
  std::vector<BitFingerprint> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Lengths are used in turn: with {64, 65, 130}, item 4 gets 65 bits.
    const std::size_t len = lengths[i % lengths.size()];
    // Clustered densities make a spread of distances around the thresholds used.
    std::bernoulli_distribution on(0.1 + 0.05 * static_cast<double>(i % 5));
    std::vector<int> v(len);
    for (int& x : v) x = on(rng) ? 1 : 0;
    out.push_back(bits(v));
  }
  return out;
}

std::vector<RealFingerprint> random_real_set(std::uint64_t seed, std::size_t n, std::size_t len) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution on(0.05);
  std::uniform_real_distribution<float> value(0.0f, 4.0f);
  std::vector<RealFingerprint> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<float> v(len, 0.0f);
    for (float& x : v) {
      if (on(rng)) x = value(rng);
    }
    // Items 5, 102, 199 and so on get one NaN, at position i % len, e.g. v[102] for item 102 with
    // len 300.
    if (i % 97 == 5) v[i % len] = kNaN;  // a few records take the dense path
    out.emplace_back(std::move(v));
  }
  return out;
}

// Reference result: each pair i < j once, lower index as first argument, in ascending (i, j)
// order; the strict < drops distances equal to the threshold and every NaN.
template <class T, class D>
std::vector<Edge> naive_edges(const std::vector<T>& data, const D& kernel, float threshold) {
  std::vector<Edge> out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    for (std::size_t j = i + 1; j < data.size(); ++j) {
      const float d = kernel.call(data[i], data[j]);
      if (d < threshold) out.push_back({i, j, d});
    }
  }
  return out;
}

// Reference lists: each query against every reference, then a stable sort on total_order_key so
// equal keys keep ascending reference index, then cut to k; a k above the reference count keeps
// them all.
template <class T, class D>
std::vector<std::vector<Neighbor>> naive_neighbors(const std::vector<T>& queries,
                                                   const std::vector<T>& refs, const D& kernel,
                                                   std::size_t k) {
  std::vector<std::vector<Neighbor>> out;
  for (const T& q : queries) {
    std::vector<Neighbor> all;
    for (std::size_t j = 0; j < refs.size(); ++j) all.emplace_back(j, kernel.call(q, refs[j]));
    std::stable_sort(all.begin(), all.end(), [](const Neighbor& x, const Neighbor& y) {
      return total_order_key(x.second) < total_order_key(y.second);
    });
    all.resize(std::min(k, all.size()));
    out.push_back(all);
  }
  return out;
}

void expect_same_edges(const std::vector<Edge>& got, const std::vector<Edge>& expected) {
  // An ASSERT inside this helper returns only from the helper; the calling test goes on and
  // records the failure.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t e = 0; e < got.size(); ++e) {
    ASSERT_EQ(got[e].source, expected[e].source) << e;
    ASSERT_EQ(got[e].target, expected[e].target) << e;
    ASSERT_EQ(bits_of(got[e].weight), bits_of(expected[e].weight)) << e;
  }
}

void expect_same_edges(const EdgeStore& got, const std::vector<Edge>& expected) {
  expect_same_edges(got.edges(), expected);
}

TEST(ExactEdges, KeepsPairsStrictlyBelowTheThreshold) {
  const BitFingerprint a = bits({1, 1}), b = bits({0, 1});
  // {1,1} against {0,1} shares one set bit out of two, so Tanimoto distance is 1 - 1/2 = 0.5.
  const std::vector<BitFingerprint> data = {a, a, b};  // distances 0.0, 0.5, 0.5
  const std::span<const BitFingerprint> span(data);
  // At 0.5 only the identical pair (0, 1) with distance 0.0 lies strictly below; the two 0.5 pairs
  // equal the threshold and are dropped.
  expect_same_edges(exact_edges(span, Tanimoto{}, 0.5f, 1, nullptr), {{0, 1, 0.0f}});
  // The next float above 0.5 admits all three pairs, in ascending (source, target) order.
  expect_same_edges(exact_edges(span, Tanimoto{}, 0.5000001f, 1, nullptr),
                    {{0, 1, 0.0f}, {0, 2, 0.5f}, {1, 2, 0.5f}});
  // A zero threshold drops even the zero distance, since the test is strictly below.
  EXPECT_TRUE(exact_edges(span, Tanimoto{}, 0.0f, 1, nullptr).size() == 0);
  // Every comparison with a NaN threshold is false, so no pair qualifies.
  EXPECT_TRUE(exact_edges(span, Tanimoto{}, kNaN, 1, nullptr).size() == 0);
}

TEST(ExactEdges, NaNDistancesAreNeverEdges) {
  // The distance of pair (i, j) is data[j].value: target 1 and 3 give NaN, target 4 gives inf (not
  // below inf), target 2 gives -1, so only (0, 2) and (1, 2) remain.
  const std::vector<Item> data = {{0, 0.0f}, {1, kNaN}, {2, -1.0f}, {3, kNaN}, {4, kInf}};
  const ScriptedKernel kernel;
  expect_same_edges(exact_edges(std::span<const Item>(data), kernel, kInf, 2, nullptr),
                    {{0, 2, -1.0f}, {1, 2, -1.0f}});
  EXPECT_TRUE(kernel.order_ok->load());
}

TEST(ExactEdges, EmptyAndSingleDatasetsMakeNoCalls) {
  // Zero or one item has no pair, so neither the kernel nor the bar may move, even with a thread
  // count of 0.
  for (const std::size_t n : {0, 1}) {
    const std::vector<Item> data(n, Item{0, 0.0f});
    const ScriptedKernel kernel;
    auto bar = make_bar(0);
    EXPECT_TRUE(exact_edges(std::span<const Item>(data), kernel, kInf, 0, bar.get()).size() == 0);
    EXPECT_EQ(kernel.calls->load(), 0u);
    EXPECT_EQ(bar->position(), 0u);
  }
}

// Every pair once, smaller index first, and the bar reaches n(n-1)/2.
TEST(ExactEdges, EvaluatesEveryPairOnceInOrder) {
  const std::size_t n = 301;
  std::vector<Item> data;
  // Values i % 7 against threshold 3 keep the targets whose value is 0, 1 or 2; 301 items make 301
  // * 300 / 2 = 45150 calls.
  for (std::uint64_t i = 0; i < n; ++i) data.push_back({i, static_cast<float>(i % 7)});
  const ScriptedKernel kernel;
  auto bar = make_bar(n * (n - 1) / 2);
  const auto edges = exact_edges(std::span<const Item>(data), kernel, 3.0f, 8, bar.get());
  EXPECT_EQ(kernel.calls->load(), n * (n - 1) / 2);
  EXPECT_EQ(bar->position(), n * (n - 1) / 2);
  EXPECT_TRUE(kernel.order_ok->load());
  expect_same_edges(edges, naive_edges(data, kernel, 3.0f));
}

// The blocked and packed paths against the one-pair-at-a-time loop, for one
// and eight threads: the same edges, bits and order. Sizes span several row
// blocks and target tiles; lengths cover packed, padded and mixed sets.
TEST(ExactEdges, TanimotoResultsMatchPairwiseCallsForAnyThreadCount) {
  const struct {
    const char* name;
    std::vector<std::size_t> lengths;
  } bit_cases[] = {{"2048 bits", {2048}}, {"200 bits, padded stride", {200}}, {"mixed lengths", {64, 65, 130}}};
  for (const auto& c : bit_cases) {
    SCOPED_TRACE(c.name);
    const auto data = random_bit_set(11, 1100, c.lengths);
    const auto expected = naive_edges(data, Tanimoto{}, 0.85f);
    // Guards the test itself: the seed and threshold must produce many edges, or matching would
    // prove little.
    ASSERT_GT(expected.size(), 1000u) << expected.size();
    for (const std::size_t threads : {1, 8}) {
      expect_same_edges(exact_edges(std::span<const BitFingerprint>(data), Tanimoto{}, 0.85f, threads, nullptr),
                        expected);
    }
  }
  const auto real = random_real_set(12, 700, 300);
  const auto expected = naive_edges(real, Tanimoto{}, 0.9f);
  ASSERT_GT(expected.size(), 1000u) << expected.size();
  for (const std::size_t threads : {1, 8}) {
    expect_same_edges(exact_edges(std::span<const RealFingerprint>(real), Tanimoto{}, 0.9f, threads, nullptr),
                      expected);
  }
}

// The threshold search across two sets (rows against every target), as
// blocks of a larger dataset are compared: every (row, target) pair once,
// the row first, the edges in ascending (row, target) order with the
// distances of single calls, for one and eight threads.
template <class T, class D>
EdgeStore cross_edges(const std::vector<T>& rows, const std::vector<T>& targets, const D& kernel,
                      float threshold, std::size_t threads) {
  // The collector gets the threshold, the row block count for this item and kernel type, and the
  // larger of the two set sizes.
  ThresholdEdges<AllTargets> edges(threshold, row_block_count<T, D>(rows.size()),
                                   std::max(rows.size(), targets.size()));
  for_all_pairs(std::span<const T>(rows), std::span<const T>(targets), kernel, edges, threads, nullptr);
  // take_store is called on an rvalue, so the store is moved out of the collector that goes out of
  // scope here.
  return std::move(edges).take_store();
}

template <class T, class D>
std::vector<Edge> naive_cross_edges(const std::vector<T>& rows, const std::vector<T>& targets,
                                    const D& kernel, float threshold) {
  std::vector<Edge> out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const float d = kernel.call(rows[r], targets[t]);
      if (d < threshold) out.push_back({r, t, d});
    }
  }
  return out;
}

TEST(CrossEdges, EveryRowMeetsEveryTargetOnceRowFirst) {
  std::vector<Item> rows, targets;
  for (std::uint64_t i = 0; i < 37; ++i) rows.push_back({i, static_cast<float>(i % 5)});
  // Target ids start at 100, above every row id (0 to 36), so the smaller-id check means the row
  // came first in each call.
  for (std::uint64_t i = 0; i < 301; ++i) targets.push_back({100 + i, static_cast<float>(i % 7)});
  for (const std::size_t threads : {1, 8}) {
    const ScriptedKernel kernel;
    const EdgeStore got = cross_edges(rows, targets, kernel, 3.0f, threads);
    EXPECT_EQ(kernel.calls->load(), rows.size() * targets.size());
    EXPECT_TRUE(kernel.order_ok->load());
    expect_same_edges(got, naive_cross_edges(rows, targets, kernel, 3.0f));
  }
  const ScriptedKernel kernel;
  // An empty side on either end must return no edges and leave the shared counter of this one
  // kernel at zero across both calls.
  EXPECT_EQ(cross_edges(std::vector<Item>{}, targets, kernel, 3.0f, 1).size(), 0u);
  EXPECT_EQ(cross_edges(rows, std::vector<Item>{}, kernel, 3.0f, 1).size(), 0u);
  EXPECT_EQ(kernel.calls->load(), 0u);
}

TEST(CrossEdges, TanimotoResultsMatchPairwiseCallsForAnyThreadCount) {
  const auto bit_rows = random_bit_set(31, 300, {2048, 200, 65});
  const auto bit_targets = random_bit_set(32, 517, {2048, 130});
  const auto real_rows = random_real_set(33, 150, 300);
  const auto real_targets = random_real_set(34, 401, 300);
  const auto bit_expected = naive_cross_edges(bit_rows, bit_targets, Tanimoto{}, 0.85f);
  const auto real_expected = naive_cross_edges(real_rows, real_targets, Tanimoto{}, 0.9f);
  ASSERT_GT(bit_expected.size(), 500u) << bit_expected.size();
  ASSERT_GT(real_expected.size(), 500u) << real_expected.size();
  for (const std::size_t threads : {1, 8}) {
    expect_same_edges(cross_edges(bit_rows, bit_targets, Tanimoto{}, 0.85f, threads), bit_expected);
    expect_same_edges(cross_edges(real_rows, real_targets, Tanimoto{}, 0.9f, threads), real_expected);
  }
}

TEST(ExactNearestNeighbors, SortsByTheTotalOrderOfFloats) {
  // Negation flips only the sign bit, giving a NaN that total_order_key places before everything
  // else.
  const float neg_nan = -kNaN;
  const std::vector<Item> refs = {{0, kNaN},  {1, 1.0f},  {2, -0.0f}, {3, kInf},    {4, neg_nan},
                                  {5, 0.0f},  {6, -kInf}, {7, -1.0f}, {8, 1.0f},    {9, 0.0f}};
  const std::vector<Item> queries = {{0, 0.0f}};
  ScriptedKernel kernel;
  // The query's id 0 is not below the reference ids, so the smaller-id check is turned off here.
  kernel.first_is_smaller = false;
  const auto lists = exact_nearest_neighbors(std::span<const Item>(queries), std::span<const Item>(refs),
                                             kernel, 100, 1, nullptr);
  ASSERT_EQ(lists.size(), 1u);
  std::vector<std::uint64_t> order;
  for (const auto& [j, d] : lists[0]) order.push_back(j);
  // -NaN, -inf, -1, -0, +0 (5 and 9), 1 (1 and 8), +inf, +NaN; ties by index.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{4, 6, 7, 2, 5, 9, 1, 8, 3, 0}));
  // Bit-level checks: the first distance is the negative NaN, position 3 holds -0.0 (reference 2)
  // and position 4 holds +0.0.
  EXPECT_TRUE(std::signbit(lists[0][0].second) && std::isnan(lists[0][0].second));
  EXPECT_TRUE(std::signbit(lists[0][3].second));
  EXPECT_FALSE(std::signbit(lists[0][4].second));
}

TEST(ExactNearestNeighbors, ListLengthsAndCalls) {
  std::vector<Item> refs;
  // 17 and 40 share no factor, so (j * 17) % 40 is a permutation of 0 to 39 (j = 3 gives 11); the
  // sorted list therefore has distance p at position p.
  for (std::uint64_t j = 0; j < 40; ++j) refs.push_back({j, static_cast<float>((j * 17) % 40)});
  const std::vector<Item> queries(5, Item{0, 0.0f});
  const struct {
    std::size_t queries, refs, k, expected_length;
  } cases[] = {{5, 40, 0, 0}, {5, 40, 3, 3}, {5, 40, 40, 40}, {5, 40, 1000, 40}, {5, 0, 3, 0}, {0, 40, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.queries << " queries, " << c.refs << " refs, k " << c.k);
    const ScriptedKernel kernel;
    auto bar = make_bar(c.queries * c.refs);
    const auto lists = exact_nearest_neighbors(std::span<const Item>(queries).first(c.queries),
                                               std::span<const Item>(refs).first(c.refs), kernel, c.k, 4,
                                               bar.get());
    ASSERT_EQ(lists.size(), c.queries);
    EXPECT_EQ(kernel.calls->load(), c.queries * c.refs);  // k never saves a call
    EXPECT_EQ(bar->position(), c.queries * c.refs);
    for (const auto& list : lists) {
      ASSERT_EQ(list.size(), c.expected_length);
      for (std::size_t p = 0; p < list.size(); ++p) EXPECT_EQ(list[p].second, static_cast<float>(p));
    }
  }
}

// Long reference lists are cut back while they are scanned; the lists must
// still be exactly the k first of the full sort, ties by index included.
TEST(ExactNearestNeighbors, LongListsKeepTheExactNearestAmongTies) {
  // Eleven values with repeats, both zeros and both NaN signs make about 1800 ties per value among
  // 20000 references, so index order among ties is tested heavily.
  const float values[] = {3.0f, -0.0f, 0.0f, 1.0f, kNaN, -kNaN, 2.0f, -kInf, 0.5f, 1.0f, 3.0f};
  std::vector<Item> refs;
  std::mt19937_64 rng(5);
  for (std::uint64_t j = 0; j < 20000; ++j) refs.push_back({j, values[rng() % std::size(values)]});
  const std::vector<Item> queries(3, Item{0, 0.0f});
  ScriptedKernel kernel;
  kernel.first_is_smaller = false;
  // 2^63, one more, and SIZE_MAX probe k values near the top of size_t; each must still return
  // every reference in full sorted order.
  const std::size_t huge = std::size_t{1} << 63;
  for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{2500}, std::size_t{4096},
                              std::size_t{9000}, std::size_t{20000}, huge, huge + 1, SIZE_MAX}) {
    SCOPED_TRACE(k);
    const auto got = exact_nearest_neighbors(std::span<const Item>(queries), std::span<const Item>(refs),
                                             kernel, k, 2, nullptr);
    const auto expected = naive_neighbors(queries, refs, kernel, k);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t q = 0; q < got.size(); ++q) {
      ASSERT_EQ(got[q].size(), expected[q].size());
      for (std::size_t p = 0; p < got[q].size(); ++p) {
        ASSERT_EQ(got[q][p].first, expected[q][p].first) << p;
        ASSERT_EQ(bits_of(got[q][p].second), bits_of(expected[q][p].second)) << p;
      }
    }
  }
}

TEST(ExactNearestNeighbors, QueryComesFirstAndTiesGoToTheLowerIndex) {
  const BitFingerprint a = bits({1, 1}), b = bits({0, 1});
  // The query b is 0.0 from reference 1 and 0.5 from references 0 and 2; with k = 2 the 0.5 tie
  // goes to reference 0, the lower index.
  const std::vector<BitFingerprint> queries = {b}, refs = {a, b, a};
  const auto lists = exact_nearest_neighbors(std::span<const BitFingerprint>(queries),
                                             std::span<const BitFingerprint>(refs), Tanimoto{}, 2, 1, nullptr);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0], (std::vector<Neighbor>{{1, 0.0f}, {0, 0.5f}}));
}

TEST(ExactNearestNeighbors, TanimotoResultsMatchPairwiseCallsForAnyThreadCount) {
  const auto bit_refs = random_bit_set(21, 1500, {512});
  const auto bit_queries = random_bit_set(22, 40, {512, 500, 700});
  const auto real_refs = random_real_set(23, 600, 200);
  const auto real_queries = random_real_set(24, 40, 200);
  // k of 5000 exceeds the 1500 bit references and 600 real references, so full lists are compared
  // too.
  for (const std::size_t k : {0, 10, 5000}) {
    const auto bit_expected = naive_neighbors(bit_queries, bit_refs, Tanimoto{}, k);
    const auto real_expected = naive_neighbors(real_queries, real_refs, Tanimoto{}, k);
    for (const std::size_t threads : {1, 8}) {
      const auto bit_got = exact_nearest_neighbors(std::span<const BitFingerprint>(bit_queries),
                                                   std::span<const BitFingerprint>(bit_refs), Tanimoto{}, k,
                                                   threads, nullptr);
      const auto real_got = exact_nearest_neighbors(std::span<const RealFingerprint>(real_queries),
                                                    std::span<const RealFingerprint>(real_refs), Tanimoto{},
                                                    k, threads, nullptr);
      // Bit lists are compared with ==, while real lists go by bit pattern so that NaN distances,
      // which == never matches, still compare equal.
      ASSERT_EQ(bit_got, bit_expected);
      ASSERT_EQ(real_got.size(), real_expected.size());
      for (std::size_t q = 0; q < real_got.size(); ++q) {
        ASSERT_EQ(real_got[q].size(), real_expected[q].size());
        for (std::size_t p = 0; p < real_got[q].size(); ++p) {
          ASSERT_EQ(real_got[q][p].first, real_expected[q][p].first);
          ASSERT_EQ(bits_of(real_got[q][p].second), bits_of(real_expected[q][p].second));
        }
      }
    }
  }
}

// A fault on a worker reaches the caller; the search returns nothing.
TEST(ExactSearch, KernelFaultOnAWorkerReachesTheCaller) {
  std::vector<Item> data;
  // 400 items make 79800 edge pairs and 160000 neighbour calls, far past the 5000 calls before the
  // fault.
  for (std::uint64_t i = 0; i < 400; ++i) data.push_back({i, 0.0f});
  for (const std::size_t threads : {1, 8}) {
    ScriptedKernel kernel;
    kernel.fault_after = 5000;
    EXPECT_THROW(exact_edges(std::span<const Item>(data), kernel, 1.0f, threads, nullptr), Fault);
    ScriptedKernel knn_kernel;
    knn_kernel.fault_after = 5000;
    // Queries and references are the same items, so ids do not follow the smaller-first rule and
    // the check is off.
    knn_kernel.first_is_smaller = false;
    EXPECT_THROW(exact_nearest_neighbors(std::span<const Item>(data), std::span<const Item>(data), knn_kernel,
                                         3, threads, nullptr),
                 Fault);
  }
}

}  // namespace
}  // namespace kavrel
