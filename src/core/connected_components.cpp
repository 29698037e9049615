#include "core/connected_components.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "utils/union_find.hpp"

namespace kavrel {
namespace {

constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();

// Joins the ends of every edge. Each edge u != v sits in both rows, so
// looking only at neighbours above the row's node sees it once; self-loops
// (j == i) are skipped by the same test.
template <class Index>
void unite_edges(const CsrGraph& graph, UnionFind<Index>& sets) {
  const std::uint64_t n = graph.n();
  for (std::uint64_t i = 0; i < n; ++i) {
    for (const CsrEntry& entry : graph.row(i)) {
      if (entry.neighbor > i) {
        sets.unite(static_cast<Index>(i), static_cast<Index>(entry.neighbor));
      }
    }
  }
}

// Numbers the sets in order of their lowest member. A set's representative r
// is never below the member i where the set is first met, so labels[r] is
// still free to hold the set's id until node r itself is labelled.
template <class Index>
std::vector<std::uint64_t> number_sets(UnionFind<Index>& sets) {
  const std::size_t n = sets.size();
  std::vector<std::uint64_t> labels(n, kUnset);
  std::uint64_t next_id = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = sets.find(static_cast<Index>(i));
    if (labels[root] == kUnset) labels[root] = next_id++;
    labels[i] = labels[root];
  }
  return labels;
}

template <class Index>
std::vector<std::uint64_t> label_components(const CsrGraph& graph) {
  UnionFind<Index> sets(static_cast<std::size_t>(graph.n()));
  unite_edges(graph, sets);
  return number_sets(sets);
}

ClusterSize largest_dense(std::span<const std::uint64_t> clusters, std::uint64_t max_id) {
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(max_id) + 1, 0);
  for (const std::uint64_t id : clusters) ++counts[id];
  // max_element returns the first of equal maxima: the smallest id.
  const auto best = std::max_element(counts.begin(), counts.end());
  return {static_cast<std::uint64_t>(best - counts.begin()), *best};
}

ClusterSize largest_sparse(std::span<const std::uint64_t> clusters) {
  std::unordered_map<std::uint64_t, std::uint64_t> counts;
  for (const std::uint64_t id : clusters) ++counts[id];
  ClusterSize best{0, 0};
  for (const auto& [id, count] : counts) {
    if (count > best.size || (count == best.size && id < best.id)) best = {id, count};
  }
  return best;
}

}  // namespace

std::vector<std::uint64_t> find_connected_components(const CsrGraph& graph) {
  // 32-bit parents halve the memory that the random walks of find() touch.
  if (graph.n() <= std::numeric_limits<std::uint32_t>::max()) {
    return label_components<std::uint32_t>(graph);
  }
  return label_components<std::uint64_t>(graph);
}

ClusterSize largest_cluster(std::span<const std::uint64_t> clusters) {
  if (clusters.empty()) return {0, 0};
  const std::uint64_t max_id = *std::max_element(clusters.begin(), clusters.end());
  // A counting table indexed by id when it is no longer than the list;
  // otherwise ids are sparse and a hash table keeps memory to the list size.
  if (max_id < clusters.size()) return largest_dense(clusters, max_id);
  return largest_sparse(clusters);
}

}  // namespace kavrel
