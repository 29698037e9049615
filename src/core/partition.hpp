// Cluster-preserving train/test split of a dataset.
//
// Stateless: the generator, the id list and the test-id set live for one
// call. The graph is only read. Every cluster lies wholly on one side; with
// post-filtering, train nodes that touch a test cluster through an edge are
// dropped from both lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/csr_graph.hpp"
#include "utils/result.hpp"

namespace kavrel {

inline constexpr const char* kNoClusters = "Found no clusters because the vector is empty";

struct Split {
  std::vector<std::uint64_t> train;  // ascending node order
  std::vector<std::uint64_t> test;   // ascending node order
};

/// Number of test ids among `n_ids`: test_ratio * f32(n_ids) computed in f32
/// and cut toward zero with saturation (NaN and values <= 0 give 0). Faults
/// when a test_ratio above 1 asks for more ids than exist; a count that
/// exceeds n_ids only through the rounding of f32(n_ids) is capped at n_ids.
std::uint64_t test_cluster_count(float test_ratio, std::uint64_t n_ids);

/// Splits the nodes 0 .. clusters.size() - 1. The ids 0 .. max(clusters)
/// are shuffled with a 12-round ChaCha generator keyed from `seed` (from the
/// clock in milliseconds when absent), and the first test_cluster_count()
/// of them become test clusters: their nodes form the test list. Every other
/// node's graph row is scanned for a neighbour in a test cluster; with
/// `post_filtering` such a node is dropped, otherwise it joins train.
///
/// Errors: kNoClusters when `clusters` is empty; a largest id of 2^64 - 1,
/// whose id count does not fit 64 bits. Faults: the test count above, a
/// non-test node without a row in `graph`, a neighbour without an entry in
/// `clusters`, a clock set before 1970 when `seed` is absent.
Result<Split> partition_dataset(std::span<const std::uint64_t> clusters, const CsrGraph& graph,
                                std::optional<std::uint64_t> seed, bool post_filtering,
                                float test_ratio);

}  // namespace kavrel
