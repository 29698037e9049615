// Brute-force similarity graph: every unordered pair below a distance threshold.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/distance.hpp"
#include "core/edge_store.hpp"
#include "core/exact/all_pairs.hpp"
#include "core/exact/handlers.hpp"

namespace kavrel {

/// Evaluates kernel.call(data[i], data[j]) for every i < j and returns the
/// edge store of data.size() nodes holding the edges (i, j, d) with
/// d < proximity_threshold (strict; NaN never passes), in ascending (i, j)
/// order, identical for every thread count.
///   threads  workers of the private pool, 0 = one per logical processor
///   bar      advanced by n - 1 - i after row i; may be null
/// Faults: the worker pool cannot be built, or the kernel faults; either way
/// after the pool has shut down and with no result.
template <class T, Distance<T> D>
EdgeStore exact_edges(std::span<const T> data, const D& kernel, float proximity_threshold,
                      std::size_t threads, progress::ProgressBar* bar) {
  ThresholdEdges edges(proximity_threshold, row_block_count<T, D>(data.size()), data.size());
  for_all_pairs(data, data, kernel, edges, threads, bar);
  return std::move(edges).take_store();
}

}  // namespace kavrel
