// The kernel contract that all search code is written against.
//
// A kernel turns two items into an f32 distance: 0 for identical items,
// larger for less similar ones. Kernels are immutable after construction,
// copyable, and called by any number of threads at once without locks.
// The contract does not promise symmetry; each caller fixes its argument
// order: edge searches pass the item with the smaller index first, and
// nearest-neighbour searches pass the query first.
#pragma once

#include <concepts>

namespace kavrel {

template <class D, class T>
concept Distance = std::copy_constructible<D> && requires(const D& d, const T& a, const T& b) {
  { d.call(a, b) } -> std::same_as<float>;
};

}  // namespace kavrel
