// Neighbour entries and the one order every search ranks them by.
//
// Distances are ordered by the total order of f32: negative NaNs first, then
// -inf up to +inf with -0.0 before +0.0, positive NaNs last. Entries at the
// same distance go by ascending id, so a ranked list never depends on the
// order in which its entries were found (thread count, scheduling).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kavrel {

/// Key that orders f32 values totally when compared as signed integers:
/// negative NaNs, -inf, negatives, -0.0, +0.0, positives, +inf, positive NaNs.
inline std::int32_t total_order_key(float d) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(d);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

/// (id, distance): a reference or node id and its distance to the query.
using Neighbor = std::pair<std::uint64_t, float>;

/// Strict total order of entries: nearer first, then the lower id.
inline bool closer(const Neighbor& x, const Neighbor& y) noexcept {
  const std::int32_t kx = total_order_key(x.second);
  const std::int32_t ky = total_order_key(y.second);
  return kx != ky ? kx < ky : x.first < y.first;
}

/// Leaves the k nearest entries of `list` (in no particular order) with the
/// k-th nearest last; a list of at most k entries is left as it is.
inline void keep_nearest(std::vector<Neighbor>& list, std::size_t k) {
  if (k >= list.size()) return;
  if (k == 0) {
    list.clear();
    return;
  }
  // Everything before the k-th nearest ranks before it, so it ends up last.
  std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k - 1), list.end(),
                   closer);
  list.resize(k);
}

}  // namespace kavrel
