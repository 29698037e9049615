// Disjoint sets over the elements 0 .. size - 1.
//
// Invariant: parent_[x] == x exactly for the representative of x's set, and
// following parent_ from any element reaches its representative. Only unite()
// links roots (by rank) and only find() shortens paths (path halving), so both
// stay near constant time. The object owns its two tables; it is not shared
// between threads.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kavrel {

template <std::unsigned_integral Index>
class UnionFind {
 public:
  /// Every element starts in a set of its own.
  explicit UnionFind(std::size_t size) : parent_(size), rank_(size, 0) {
    for (std::size_t x = 0; x < size; ++x) parent_[x] = static_cast<Index>(x);
  }

  std::size_t size() const noexcept { return parent_.size(); }

  /// Representative of x's set: the same element for every member.
  Index find(Index x) noexcept {
    while (parent_[x] != x) {
      const Index grandparent = parent_[parent_[x]];
      parent_[x] = grandparent;
      x = grandparent;
    }
    return x;
  }

  /// Merges the sets of a and b; returns false when they were already one.
  bool unite(Index a, Index b) noexcept {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    if (rank_[a] < rank_[b]) std::swap(a, b);
    parent_[b] = a;
    if (rank_[a] == rank_[b]) ++rank_[a];
    return true;
  }

 private:
  std::vector<Index> parent_;
  // A rank bounds the height of its tree, so it stays below 64 and a byte
  // is enough.
  std::vector<std::uint8_t> rank_;
};

}  // namespace kavrel
