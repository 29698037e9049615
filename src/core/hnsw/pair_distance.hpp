// How the HNSW code computes the distance of a dataset item to another
// item: a second dataset item (the build) or an outside query (searches).
//
// The cached distance calls PairDistance<T, D> on a cache miss, always with
// the smaller id first, and prefetch(i) ahead of a miss that will read item
// i; a query search calls query(q, i) for every node it reaches, after
// prefetch(i). The primary template makes one kernel call on the two items.
// A kernel whose pairs are cheaper from a prepared view of the dataset
// specialises it (in the header that defines the kernel, so that every user
// of the pair sees the specialisation); its results must equal
// kernel.call(data[a], data[b]) and kernel.call(q, data[i]) bit for bit.
//
// A PairDistance is built once per state, after the state's items, and
// shared read-only by all workers.
#pragma once

#include <cstdint>
#include <span>

namespace kavrel::hnsw {

template <class T, class D>
class PairDistance {
 public:
  PairDistance(std::span<const T> data, const D& kernel) : data_(data), kernel_(kernel) {}

  float operator()(std::uint32_t a, std::uint32_t b) const { return kernel_.call(data_[a], data_[b]); }

  /// The distance of an outside item to item i, the query first.
  float query(const T& q, std::uint32_t i) const { return kernel_.call(q, data_[i]); }

  /// A hint that item i is compared soon; nothing to do for a plain call.
  void prefetch(std::uint32_t) const noexcept {}

 private:
  std::span<const T> data_;
  const D& kernel_;
};

}  // namespace kavrel::hnsw
