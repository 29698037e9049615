// What the exact search does with each row's distances.
//
// A handler is sized for the search's row blocks up front. Each worker opens
// the block it processes, feeds it the distances of its rows tile by tile
// (each row's targets in ascending order), and closes it; a block writes only
// its own slot, so workers never share mutable state and take no lock. The
// result is read once all blocks are closed.
//
//   first_target(row)             first target index the row is compared with
//   open(block, r0, r1) -> Block  state of rows [r0, r1)
//   Block::take(row, j0, dists)   dists[t] is the distance to target j0 + t
//   Block::close()
//   finish()                      after the last block, inside the pool
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/edge.hpp"
#include "core/edge_store.hpp"
#include "core/parallel.hpp"

namespace kavrel {

/// Key that orders f32 values totally when compared as signed integers:
/// negative NaNs, -inf, negatives, -0.0, +0.0, positives, +inf, positive NaNs.
inline std::int32_t total_order_key(float d) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(d);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

/// Edges (i, j, d) with i < j and d strictly below the threshold, in
/// ascending (i, j) order whatever the scheduling, gathered into an edge
/// store. A NaN distance or a NaN threshold keeps nothing.
class ThresholdEdges {
 public:
  /// `node_count` is the number of items: every id is below it.
  ThresholdEdges(float threshold, std::size_t blocks, std::uint64_t node_count)
      : threshold_(threshold), node_count_(node_count), blocks_(blocks) {}

  static std::size_t first_target(std::size_t row) noexcept { return row + 1; }

  class Block {
   public:
    Block(ThresholdEdges& owner, std::size_t block, std::size_t r0, std::size_t r1)
        : owner_(owner), block_(block), r0_(r0), rows_(r1 - r0) {}

    void take(std::size_t row, std::size_t j0, std::span<const float> dists) {
      std::vector<Edge>& out = rows_[row - r0_];
      const float threshold = owner_.threshold_;
      // Most distances fail the threshold: test a chunk at once (the
      // compiler vectorises the test) and look at single ones only in a
      // chunk that keeps something.
      constexpr std::size_t kChunk = 16;
      std::size_t t = 0;
      for (; t + kChunk <= dists.size(); t += kChunk) {
        bool any = false;
        for (std::size_t u = t; u < t + kChunk; ++u) any |= dists[u] < threshold;
        if (any) keep_below(row, j0, dists, t, t + kChunk, out);
      }
      keep_below(row, j0, dists, t, dists.size(), out);
    }

    /// Rows may be fed in any interleaving, so they are kept apart until here.
    void close() {
      std::vector<Edge>& slot = owner_.blocks_[block_];
      for (std::vector<Edge>& row : rows_) {
        if (slot.empty()) {
          slot = std::move(row);
        } else {
          slot.insert(slot.end(), row.begin(), row.end());
        }
      }
    }

   private:
    void keep_below(std::size_t row, std::size_t j0, std::span<const float> dists, std::size_t from,
                    std::size_t to, std::vector<Edge>& out) const {
      for (std::size_t t = from; t < to; ++t) {
        if (dists[t] < owner_.threshold_) out.push_back({row, j0 + t, dists[t]});
      }
    }

    ThresholdEdges& owner_;
    std::size_t block_;
    std::size_t r0_;
    std::vector<std::vector<Edge>> rows_;
  };

  Block open(std::size_t block, std::size_t r0, std::size_t r1) { return Block(*this, block, r0, r1); }

  /// Gathers the blocks' edges in block order straight into the records of
  /// the edge store (32-bit ids whenever node_count allows), copying in
  /// parallel and releasing each block's storage once copied: for dense
  /// graphs this copy is a visible share of the search.
  void finish() {
    std::vector<std::size_t> offset(blocks_.size() + 1, 0);
    for (std::size_t b = 0; b < blocks_.size(); ++b) offset[b + 1] = offset[b] + blocks_[b].size();
    if (node_count_ <= std::numeric_limits<std::uint32_t>::max()) {
      records_ = gather<std::uint32_t>(offset);
    } else {
      records_ = gather<std::uint64_t>(offset);
    }
  }

  EdgeStore take_store() && { return EdgeStore(node_count_, std::move(records_)); }

 private:
  template <class Id>
  std::vector<EdgeRecord<Id>> gather(const std::vector<std::size_t>& offset) {
    std::vector<EdgeRecord<Id>> records(offset.back());
    parallel::parallel_for(0, blocks_.size(), 64, [&](std::size_t b0, std::size_t b1) {
      for (std::size_t b = b0; b < b1; ++b) {
        auto out = records.begin() + static_cast<std::ptrdiff_t>(offset[b]);
        for (const Edge& e : blocks_[b]) {
          // Ids are item positions, below node_count, so they fit in Id.
          *out++ = {static_cast<Id>(e.source), static_cast<Id>(e.target), e.weight};
        }
        std::vector<Edge>().swap(blocks_[b]);
      }
    });
    return records;
  }

  float threshold_;
  std::uint64_t node_count_;
  std::vector<std::vector<Edge>> blocks_;
  EdgeStore::Records records_;
};

using Neighbor = std::pair<std::uint64_t, float>;

/// The k nearest targets of each row, nearest first under total_order_key.
/// Ties are broken by the lower target index, so a row's list does not
/// depend on scheduling or thread count.
///
/// A row's candidates are cut back to its k nearest whenever they reach
/// max(2k, kMinPrune) entries, and later distances ranked behind the k-th
/// kept one are not stored. Because the order is strict and total, this
/// gives exactly the list that sorting all distances and keeping k would,
/// while a row never holds much more than its result.
class NearestLists {
 public:
  static constexpr std::size_t kMinPrune = 256;

  NearestLists(std::size_t rows, std::size_t k) : k_(k), lists_(rows) {}

  static std::size_t first_target(std::size_t) noexcept { return 0; }

  class Block {
   public:
    Block(NearestLists& owner, std::size_t r0, std::size_t r1)
        : owner_(owner), r0_(r0), cutoffs_(r1 - r0, kAcceptAll) {}

    void take(std::size_t row, std::size_t j0, std::span<const float> dists) {
      std::vector<Neighbor>& list = owner_.lists_[row];
      std::int64_t& cutoff = cutoffs_[row - r0_];
      // Targets arrive in ascending index, so a distance tied with the
      // cutoff ranks behind it: only strictly smaller keys can still enter.
      for (std::size_t t = 0; t < dists.size(); ++t) {
        if (total_order_key(dists[t]) < cutoff) list.emplace_back(j0 + t, dists[t]);
      }
      const std::size_t k = owner_.k_;
      if (list.size() >= kMinPrune && k <= list.size() / 2) {  // no 2k: k may be near 2^64
        keep_nearest(list, k);
        cutoff = k == 0 ? kAcceptNone : total_order_key(list.back().second);
      }
    }

    void close() {
      for (std::size_t r = 0; r < cutoffs_.size(); ++r) {
        std::vector<Neighbor>& list = owner_.lists_[r0_ + r];
        keep_nearest(list, owner_.k_);
        std::sort(list.begin(), list.end(), closer);
        list.shrink_to_fit();
      }
    }

   private:
    static constexpr std::int64_t kAcceptAll = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t kAcceptNone = std::numeric_limits<std::int64_t>::min();

    NearestLists& owner_;
    std::size_t r0_;
    std::vector<std::int64_t> cutoffs_;  // per row: keys at or above it cannot enter
  };

  Block open(std::size_t, std::size_t r0, std::size_t r1) { return Block(*this, r0, r1); }

  void finish() {}

  std::vector<std::vector<Neighbor>> take_lists() && { return std::move(lists_); }

 private:
  static bool closer(const Neighbor& x, const Neighbor& y) noexcept {
    const std::int32_t kx = total_order_key(x.second);
    const std::int32_t ky = total_order_key(y.second);
    return kx != ky ? kx < ky : x.first < y.first;
  }

  /// Leaves the k nearest of `list` (in no particular order) with the k-th
  /// nearest last.
  static void keep_nearest(std::vector<Neighbor>& list, std::size_t k) {
    if (k >= list.size()) return;
    if (k == 0) {
      list.clear();
      return;
    }
    // Everything before the k-th nearest ranks before it, so it ends up last.
    std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k - 1), list.end(), closer);
    list.resize(k);
  }

  std::size_t k_;
  std::vector<std::vector<Neighbor>> lists_;
};

}  // namespace kavrel
