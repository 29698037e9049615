#include "core/partition.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "utils/chacha.hpp"
#include "utils/fault.hpp"
#include "utils/number_text.hpp"

namespace kavrel {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t clock_seed() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) fault("the system clock is set before 1970-01-01");
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// f32 -> u64 cut toward zero, saturating at both ends; NaN gives 0.
std::uint64_t saturating_u64(float value) {
  constexpr float kTwoTo64 = 18446744073709551616.0f;
  if (!(value > 0.0f)) return 0;
  if (value >= kTwoTo64) return kMaxU64;
  return static_cast<std::uint64_t>(value);
}

// Marks `count` ids drawn uniformly without replacement from 0 .. n_ids - 1:
// the first `count` entries of a Fisher-Yates shuffle of the id list, which
// needs no draws for the positions after them.
std::vector<bool> draw_test_ids(std::uint64_t n_ids, std::uint64_t count, ChaCha12Rng& rng) {
  // An id list too long for any vector is out of memory like one too long
  // for this machine, not a broken invariant.
  if (n_ids > std::vector<std::uint64_t>().max_size()) throw std::bad_alloc();
  std::vector<std::uint64_t> ids(static_cast<std::size_t>(n_ids));
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  for (std::uint64_t i = 0; i < count && i + 1 < n_ids; ++i) {
    const std::uint64_t j = i + rng.below(n_ids - i);
    std::swap(ids[i], ids[j]);
  }
  std::vector<bool> is_test(static_cast<std::size_t>(n_ids), false);
  for (std::uint64_t i = 0; i < count; ++i) is_test[ids[i]] = true;
  return is_test;
}

// Test flag of every node, one byte each: scanning a row then costs one
// lookup per neighbour instead of two dependent ones (node -> id -> flag).
std::vector<std::uint8_t> mark_test_nodes(std::span<const std::uint64_t> clusters,
                                          const std::vector<bool>& is_test_id) {
  std::vector<std::uint8_t> in_test(clusters.size());
  for (std::size_t t = 0; t < clusters.size(); ++t) in_test[t] = is_test_id[clusters[t]];
  return in_test;
}

// True when a neighbour of t is a test node. Row and neighbour must be
// covered by the graph and the cluster list respectively, whose sizes the
// caller does not have to keep equal.
bool touches_test(const CsrGraph& graph, const std::vector<std::uint8_t>& in_test,
                  std::uint64_t t) {
  if (t >= graph.n()) {
    fault("node " + std::to_string(t) + " has a cluster id but no row in the graph of " +
          std::to_string(graph.n()) + " nodes");
  }
  for (const CsrEntry& entry : graph.row(t)) {
    if (entry.neighbor >= in_test.size()) {
      fault("neighbour " + std::to_string(entry.neighbor) + " of node " + std::to_string(t) +
            " has no cluster id (" + std::to_string(in_test.size()) + " ids given)");
    }
    if (in_test[entry.neighbor]) return true;
  }
  return false;
}

}  // namespace

std::uint64_t test_cluster_count(float test_ratio, std::uint64_t n_ids) {
  const std::uint64_t count = saturating_u64(test_ratio * static_cast<float>(n_ids));
  if (count <= n_ids) return count;
  if (test_ratio > 1.0f) {
    fault("test_ratio " + format_f32(test_ratio) + " asks for " + std::to_string(count) +
          " test clusters, but there are only " + std::to_string(n_ids) + " cluster ids");
  }
  // f32(n_ids) rounded above n_ids (n_ids > 2^24): a ratio of at most 1
  // asks for at most every id.
  return n_ids;
}

Result<Split> partition_dataset(std::span<const std::uint64_t> clusters, const CsrGraph& graph,
                                std::optional<std::uint64_t> seed, bool post_filtering,
                                float test_ratio) {
  ChaCha12Rng rng = ChaCha12Rng::from_seed(seed ? *seed : clock_seed());
  if (clusters.empty()) return fail(kNoClusters);

  const std::uint64_t max_id = *std::max_element(clusters.begin(), clusters.end());
  if (max_id == kMaxU64) {
    return fail("Cluster id " + std::to_string(max_id) + " is too large: ids count from 0 to " +
                "the largest id, and that count does not fit 64 bits");
  }
  const std::uint64_t n_ids = max_id + 1;
  const std::uint64_t n_test = test_cluster_count(test_ratio, n_ids);
  const std::vector<std::uint8_t> in_test =
      mark_test_nodes(clusters, draw_test_ids(n_ids, n_test, rng));

  Split split;
  for (std::uint64_t t = 0; t < clusters.size(); ++t) {
    if (in_test[t]) {
      split.test.push_back(t);
      continue;
    }
    // The row is scanned even without post-filtering, so that a graph that
    // does not cover the cluster list is reported either way.
    const bool adjacent = touches_test(graph, in_test, t);
    if (!(post_filtering && adjacent)) split.train.push_back(t);
  }
  return split;
}

}  // namespace kavrel
