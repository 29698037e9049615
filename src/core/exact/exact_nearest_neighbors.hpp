// Brute-force k nearest neighbours of each query among the references.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/distance.hpp"
#include "core/exact/all_pairs.hpp"
#include "core/exact/handlers.hpp"
#include "core/neighbor.hpp"

namespace kavrel {

/// For each query q, evaluates kernel.call(q, references[j]) for every j and
/// returns the min(k, |references|) nearest as (j, distance), nearest first
/// under the total order of f32 (negative NaNs first, -0.0 before +0.0,
/// positive NaNs last); equal distances come in ascending j. One list per
/// query, in query order, the same for every thread count.
///   threads  workers of the private pool, 0 = one per logical processor
///   bar      advanced by |references| after each query; may be null
/// Faults: the worker pool cannot be built, or the kernel faults; either way
/// after the pool has shut down and with no result.
template <class T, Distance<T> D>
std::vector<std::vector<Neighbor>> exact_nearest_neighbors(std::span<const T> queries,
                                                           std::span<const T> references,
                                                           const D& kernel, std::size_t k,
                                                           std::size_t threads,
                                                           progress::ProgressBar* bar) {
  NearestLists lists(queries.size(), k);
  for_all_pairs(queries, references, kernel, lists, threads, bar);
  return std::move(lists).take_lists();
}

}  // namespace kavrel
