// Per-thread work memory of HNSW insertions and queries.
//
// ScratchBuffers hold everything one insertion (or one query) needs beyond
// the shared state: three heaps of scored nodes, four id lists and a visited
// set. Invariant: when an operation starts on a thread, every container is
// empty and no visited bit is set; the operation leaves them so. A
// ScratchSlot is a thread-local home for one ScratchBuffers, lent to one
// operation at a time through a Lease; the lease clears the buffers when it
// ends, also when the operation ends in a fault, so the next operation on the
// thread always starts clean.
//
// Never hold a lease across a call that can run parallel tasks: the waiting
// thread could pick up another insertion and take the same slot again (a
// fault). Wrap such a call in parallel::isolate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <vector>

#include "core/neighbor.hpp"
#include "core/hnsw/graph.hpp"

namespace kavrel::hnsw {

/// The most distances a search or selection asks for at once (the size of
/// its stack buffer).
inline constexpr std::size_t kDistanceBatch = 64;

/// A node and its distance to the query of the moment. Heaps order entries
/// by the distance alone, under the total order of f32 (negative NaNs,
/// -inf, ..., -0, +0, ..., +inf, positive NaNs); the id takes no part.
struct ScoredNode {
  NodeId node;
  float distance;
};

/// Max-heap order: the furthest entry on top.
struct FurthestOnTop {
  bool operator()(const ScoredNode& a, const ScoredNode& b) const noexcept {
    return total_order_key(a.distance) < total_order_key(b.distance);
  }
};

/// Min-heap order: the nearest entry on top.
struct NearestOnTop {
  bool operator()(const ScoredNode& a, const ScoredNode& b) const noexcept {
    return total_order_key(a.distance) > total_order_key(b.distance);
  }
};

/// A binary heap over a reused vector. Which of several equal entries comes
/// out first is whatever the heap yields.
template <class Order>
class ScoredHeap {
 public:
  void push(ScoredNode entry) {
    items_.push_back(entry);
    std::push_heap(items_.begin(), items_.end(), Order{});
  }
  /// Removes and returns the top entry; the heap must not be empty.
  ScoredNode pop() {
    std::pop_heap(items_.begin(), items_.end(), Order{});
    const ScoredNode top = items_.back();
    items_.pop_back();
    return top;
  }
  const ScoredNode& top() const { return items_.front(); }
  bool empty() const noexcept { return items_.empty(); }
  std::size_t size() const noexcept { return items_.size(); }
  void clear() noexcept { items_.clear(); }
  void reserve(std::size_t n) { items_.reserve(n); }
  /// The entries in the heap's storage order.
  std::span<const ScoredNode> storage() const noexcept { return items_; }

 private:
  std::vector<ScoredNode> items_;
};

using MinHeap = ScoredHeap<NearestOnTop>;
using MaxHeap = ScoredHeap<FurthestOnTop>;

/// One bit per node id. Clearing zeroes only the words that were written
/// since the last clear (or all of them when that is cheaper), so a search
/// that touches a few hundred nodes of a ten-million-node index does not
/// pay for zeroing 1.25 MB.
class VisitedSet {
 public:
  std::size_t size() const noexcept { return bits_; }

  /// Grows to `bits` bits (the new ones clear); never shrinks.
  void ensure_size(std::size_t bits);

  /// Sets the bit of `id` and tells whether it was set before. Faults when
  /// id is at or beyond size(); the fault names the caller.
  bool test_and_set(NodeId id, std::source_location where = std::source_location::current()) {
    if (id >= bits_) fault_out_of_range(id, where);
    std::uint64_t& word = words_[id >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (id & 63);
    if (word == 0) dirty_.push_back(id >> 6);
    const bool was_set = (word & bit) != 0;
    word |= bit;
    return was_set;
  }

  void clear() noexcept;
  bool none() const noexcept { return dirty_.empty(); }

 private:
  [[noreturn]] void fault_out_of_range(NodeId id, std::source_location where) const;

  std::size_t bits_ = 0;
  std::vector<std::uint64_t> words_;
  std::vector<std::uint32_t> dirty_;  // indices of words that may be non-zero
};

struct ScratchBuffers {
  MinHeap candidates;             // nodes still to expand or to choose from
  MinHeap discarded;              // candidates the heuristic selection rejected
  MaxHeap nearest_neighbors;      // the result set W of a layer search
  std::vector<NodeId> selected;   // the ids a selection chose
  std::vector<NodeId> candidate_ids;   // the ids a selection chooses from
  std::vector<NodeId> neighbor_copy;   // one node's list (layer search, shrink)
  std::vector<NodeId> extension_copy;  // a candidate's list (candidate extension)
  VisitedSet visited;

  /// `bits` visited bits; room for `heap` entries per heap and `list` ids in
  /// `selected` and `candidate_ids`. Reservations only: all grow on demand.
  static ScratchBuffers with_capacity(std::size_t bits, std::size_t heap, std::size_t list);

  /// Grows `visited` to at least n bits.
  void ensure_capacity(std::size_t n) { visited.ensure_size(n); }

  /// Back to the empty state, keeping the memory.
  void clear() noexcept;

  /// Whether the empty-state invariant holds.
  bool is_clear() const noexcept;
};

/// A thread-local home for one ScratchBuffers, created on first use.
class ScratchSlot {
 public:
  /// Exclusive use of the slot's buffers for one operation.
  class Lease {
   public:
    explicit Lease(ScratchSlot& slot) noexcept : slot_(slot) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      slot_.buffers_->clear();
      slot_.in_use_ = false;
    }
    ScratchBuffers& buffers() noexcept { return *slot_.buffers_; }

   private:
    ScratchSlot& slot_;
  };

  /// Lends the buffers, creating them with (bits, heap, list) when the slot
  /// is empty and growing `visited` to `bits`. Faults when the slot is
  /// already lent (a nested use on this thread).
  [[nodiscard]] Lease lease(std::size_t bits, std::size_t heap, std::size_t list);

  /// The buffers, if this thread has made them.
  const std::optional<ScratchBuffers>& peek() const noexcept { return buffers_; }

 private:
  std::optional<ScratchBuffers> buffers_;
  bool in_use_ = false;
};

/// The build's buffers on this thread: every insertion on the thread reuses
/// them, for any state and dataset size, until the thread ends. Queries use
/// a separate slot of their own.
inline thread_local ScratchSlot SCRATCH;

}  // namespace kavrel::hnsw
