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
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/edge.hpp"
#include "core/edge_store.hpp"
#include "core/neighbor.hpp"

namespace kavrel {

/// The pairs of one set: row i meets the targets j > i (rows and targets
/// are the same items).
struct LaterTargets {
  static std::size_t first_target(std::size_t row) noexcept { return row + 1; }
};

/// The pairs across two sets: every row meets every target.
struct AllTargets {
  static std::size_t first_target(std::size_t) noexcept { return 0; }
};

/// Edges (row, target, d) with d strictly below the threshold, for the
/// pairs that `Targets` names (LaterTargets: i < j within one set;
/// AllTargets: every row against every target of another set), in
/// ascending (row, target) order whatever the scheduling, gathered into an
/// edge store. A NaN distance or a NaN threshold keeps nothing.
template <class Targets = LaterTargets>
class ThresholdEdges {
 public:
  /// Every row and target id is below `node_count` (the number of items of
  /// one set; the larger of the two sets' sizes across two).
  ThresholdEdges(float threshold, std::size_t blocks, std::uint64_t node_count)
      : threshold_(threshold), node_count_(node_count), blocks_(blocks) {}

  static std::size_t first_target(std::size_t row) noexcept { return Targets::first_target(row); }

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
  /// the edge store, in parallel (EdgeStore::gather).
  void finish() { store_ = EdgeStore::gather(node_count_, blocks_); }

  EdgeStore take_store() && { return std::move(store_); }

 private:
  float threshold_;
  std::uint64_t node_count_;
  std::vector<std::vector<Edge>> blocks_;
  EdgeStore store_{0, EdgeStore::Records()};
};

/// The k nearest targets of each row, nearest first by `closer` (ties go to
/// the lower target index), so a row's list does not depend on scheduling or
/// thread count.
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
  std::size_t k_;
  std::vector<std::vector<Neighbor>> lists_;
};

}  // namespace kavrel
