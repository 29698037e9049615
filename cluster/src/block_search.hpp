// The threshold search of one task: the pairs i < j within a block (a
// diagonal task), or every pair across two blocks (a cross task), with the
// item of the smaller dataset index always the kernel's first argument, as
// kavrel's exact_edges has it. Both run the core's one all-pairs loop with
// its threshold handler; the handler is wrapped here only to count the
// distances the loop computes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "core/edge_store.hpp"
#include "core/exact/all_pairs.hpp"
#include "core/exact/handlers.hpp"

namespace kavrel::cluster {

/// Forwards to `Handler` and counts the distances each block was fed; each
/// block writes its own counter, so workers share nothing.
template <class Handler>
class Counted {
 public:
  Counted(Handler& inner, std::size_t blocks) : inner_(inner), counts_(blocks, 0) {}

  std::size_t first_target(std::size_t row) const noexcept { return inner_.first_target(row); }

  class Block {
   public:
    Block(typename Handler::Block inner, std::uint64_t& count) : inner_(std::move(inner)), count_(count) {}
    void take(std::size_t row, std::size_t j0, std::span<const float> dists) {
      count_ += dists.size();
      inner_.take(row, j0, dists);
    }
    void close() { inner_.close(); }

   private:
    typename Handler::Block inner_;
    std::uint64_t& count_;
  };

  Block open(std::size_t block, std::size_t r0, std::size_t r1) {
    return Block(inner_.open(block, r0, r1), counts_[block]);
  }
  void finish() { inner_.finish(); }

  std::uint64_t distances() const noexcept {
    return std::accumulate(counts_.begin(), counts_.end(), std::uint64_t{0});
  }

 private:
  Handler& inner_;
  std::vector<std::uint64_t> counts_;
};

/// The edges of one task, ids local to the blocks, and the distances computed.
struct BlockEdges {
  EdgeStore edges;
  std::uint64_t distances;
};

/// Edges (r, t, kernel.call(rows[r], targets[t])) below the threshold:
/// with `Targets` = LaterTargets, targets must be rows and only t > r are
/// compared; with AllTargets, every (r, t).
template <class Targets, class T, class D>
BlockEdges search_block(std::span<const T> rows, std::span<const T> targets, const D& kernel,
                        float threshold, std::size_t threads) {
  ThresholdEdges<Targets> edges(threshold, row_block_count<T, D>(rows.size()),
                                std::max(rows.size(), targets.size()));
  Counted counted(edges, row_block_count<T, D>(rows.size()));
  for_all_pairs(rows, targets, kernel, counted, threads, nullptr);
  return {std::move(edges).take_store(), counted.distances()};
}

}  // namespace kavrel::cluster
