#include "core/leiden/move_nodes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/leiden/candidates.hpp"
#include "utils/fault.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {
namespace {

// First-in first-out queue of nodes on a ring of n slots. A node is queued
// at most once at a time (only settled nodes are put back, and putting one
// back unsettles it), so n slots always suffice.
class PendingQueue {
 public:
  explicit PendingQueue(std::vector<std::uint64_t> initial)
      : slots_(std::move(initial)), size_(slots_.size()) {}

  bool empty() const noexcept { return size_ == 0; }

  // Nodes come off the queue in random order, so each row is a cache miss.
  // Asking for the rows ahead of time lets those misses overlap the current
  // node's work: the row start of the node three places behind the front,
  // and the whole row of the node one place behind it (whose start was
  // asked for two steps earlier). Always inlined: as a call of its own GCC
  // would find it free of effects and drop it.
  template <class Id>
  [[gnu::always_inline]] void prefetch_upcoming(const LevelGraph<Id>& graph) const noexcept {
    if (size_ > 3) __builtin_prefetch(graph.offsets().data() + at(3));
    if (size_ < 2) return;
    const auto row = graph.row(at(1));
    constexpr std::size_t kPerLine = 64 / sizeof(typename LevelGraph<Id>::Entry);
    for (std::size_t i = 0; i < row.size(); i += kPerLine) __builtin_prefetch(row.data() + i);
  }

  std::uint64_t pop() noexcept {
    const std::uint64_t v = slots_[head_];
    head_ = head_ + 1 == slots_.size() ? 0 : head_ + 1;
    --size_;
    return v;
  }

  // Pushes v when `really`; otherwise writes it to the free slot after the
  // tail without counting it. Whether a neighbour goes back on the queue
  // has no pattern from one to the next, so this spares a branch that goes
  // either way. Only while some slot is free (a node is off the queue).
  void push_if(bool really, std::uint64_t v) noexcept {
    std::size_t tail = head_ + size_;
    if (tail >= slots_.size()) tail -= slots_.size();
    slots_[tail] = v;
    size_ += really;
  }

 private:
  // The node `ahead` places behind the front.
  std::uint64_t at(std::size_t ahead) const noexcept {
    const std::size_t slot = head_ + ahead;
    return slots_[slot >= slots_.size() ? slot - slots_.size() : slot];
  }

  std::vector<std::uint64_t> slots_;
  std::size_t head_ = 0;
  std::size_t size_;
};

// Community totals, member counts and the stack of empty ids of one level.
struct Communities {
  std::vector<float> total;
  std::vector<std::uint64_t> size;
  std::vector<std::uint64_t> free_ids;  // last in, first out

  Communities(std::span<const float> weights, std::span<const std::uint64_t> partition)
      : total(partition.size(), 0.0f), size(partition.size(), 0) {
    for (std::size_t v = 0; v < partition.size(); ++v) {
      if (partition[v] >= partition.size()) {
        fault("community id " + std::to_string(partition[v]) + " of node " + std::to_string(v) +
              " is not below the level's node count " + std::to_string(partition.size()));
      }
      total[partition[v]] += weights[v];
      ++size[partition[v]];
    }
    for (std::size_t c = 0; c < size.size(); ++c) {
      if (size[c] == 0) free_ids.push_back(c);
    }
  }

  void remove(std::uint64_t c, float k) {
    total[c] -= k;
    if (--size[c] == 0) free_ids.push_back(c);
  }

  void insert(std::uint64_t c, float k) noexcept {
    total[c] += k;
    ++size[c];
  }

  // Some id is always free once a node is taken out: n ids, at most n - 1
  // of them in use.
  std::uint64_t pop_free() {
    if (free_ids.empty()) fault("local moving found no empty community id");
    const std::uint64_t e = free_ids.back();
    free_ids.pop_back();
    return e;
  }
};

std::vector<std::uint64_t> random_order(std::uint64_t n, ChaCha12Rng& rng) {
  std::vector<std::uint64_t> order(static_cast<std::size_t>(n));
  for (std::size_t v = 0; v < order.size(); ++v) order[v] = v;
  shuffle(std::span(order), rng);
  return order;
}

}  // namespace

template <class Id>
bool leiden_move_nodes(const LevelGraph<Id>& graph, std::span<const float> weights,
                       std::span<std::uint64_t> partition, float resolution, ChaCha12Rng& rng) {
  const std::uint64_t n = graph.n();
  PendingQueue queue(random_order(n, rng));
  std::vector<std::uint8_t> settled(static_cast<std::size_t>(n), 0);
  Communities communities(weights, partition);
  CandidateWeights candidates(n);
  bool moved = false;

  // A level-0 pass over millions of nodes takes seconds: look for a stop
  // request (Ctrl-C) every kRowsPerCheck nodes taken off the queue, not
  // only between passes.
  interrupt::Ticker ticker;
  while (!queue.empty()) {
    ticker.step();
    const std::uint64_t v = queue.pop();
    queue.prefetch_upcoming(graph);
    const float k = weights[v];
    const std::uint64_t old = partition[v];
    communities.remove(old, k);
    const std::uint64_t empty = communities.pop_free();

    const auto row = graph.row(v);
    std::uint64_t best = old;
    if (row.empty()) {
      // Most nodes of the later levels have no entries: the empty community
      // is their only candidate, weighing nothing, and staying scores the
      // zero weight to their own. The steps below without the list.
      if (0.0f - (k * communities.total[empty]) * resolution > 0.0f) best = empty;
    } else {
      candidates.add(empty);
      {
        CandidateWeights::Adder adder(candidates);
        for (const auto& entry : row) {
          if (entry.neighbor != v) adder.add(partition[entry.neighbor], entry.weight);
        }
      }
      // Staying is scored by the plain weight to the own community; every
      // candidate carries its penalty, so a move must beat that bound.
      float best_score = candidates.weight(old);
      for (const std::uint64_t c : candidates.ids()) {
        const float score = candidates.take(c) - (k * communities.total[c]) * resolution;
        if (score > best_score) {  // NaN never wins; the earliest of equals does
          best_score = score;
          best = c;
        }
      }
      candidates.clear();
    }

    communities.insert(best, k);
    if (best != empty) communities.free_ids.push_back(empty);
    settled[v] = 1;
    if (best != old) {
      partition[v] = best;
      moved = true;
      for (const auto& entry : row) {
        const std::uint64_t u = entry.neighbor;
        const bool requeue = (settled[u] != 0) & (partition[u] != best);
        queue.push_if(requeue, u);
        settled[u] &= static_cast<std::uint8_t>(!requeue);
      }
    }
  }
  return moved;
}

template bool leiden_move_nodes(const LevelGraph<std::uint32_t>&, std::span<const float>,
                                std::span<std::uint64_t>, float, ChaCha12Rng&);
template bool leiden_move_nodes(const LevelGraph<std::uint64_t>&, std::span<const float>,
                                std::span<std::uint64_t>, float, ChaCha12Rng&);

}  // namespace kavrel
