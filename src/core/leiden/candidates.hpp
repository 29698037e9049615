// Weight accumulated per neighbouring id while one node is examined.
//
// Invariant between uses: every accumulator is zero and every mark clear.
// A use adds ids (each listed once, in first-sight order) with weights, and
// then consumes them with take(), which resets that id's entry; clear()
// forgets the list. So a node's examination costs time in proportion to
// its degree, and no array is ever cleared as a whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kavrel {

class CandidateWeights {
 public:
  /// Room for ids 0 .. n - 1, all zero and unmarked.
  explicit CandidateWeights(std::uint64_t n = 0) { resize(n); }

  /// Sets the id range to 0 .. n - 1 with every entry zero and unmarked.
  /// Only between uses: entries kept from before are already in that state.
  void resize(std::uint64_t n) {
    weight_.resize(static_cast<std::size_t>(n), 0.0f);
    marked_.resize(static_cast<std::size_t>(n), 0);
  }

  /// Lists `id` on first sight, without weight.
  void add(std::uint64_t id) {
    if (!marked_[id]) {
      marked_[id] = 1;
      ids_.push_back(id);
    }
  }

  /// Lists `id` on first sight and adds `w` to its weight.
  void add(std::uint64_t id, float w) {
    add(id);
    weight_[id] += w;
  }

  /// The weight gathered for `id` so far (zero for an id not listed).
  float weight(std::uint64_t id) const noexcept { return weight_[id]; }

  /// The listed ids in first-sight order.
  std::span<const std::uint64_t> ids() const noexcept { return ids_; }

  /// The weight of `id`, resetting its entry and mark.
  float take(std::uint64_t id) noexcept {
    const float w = weight_[id];
    weight_[id] = 0.0f;
    marked_[id] = 0;
    return w;
  }

  /// Forgets the list; every listed id must have been taken.
  void clear() noexcept { ids_.clear(); }

 private:
  std::vector<float> weight_;
  std::vector<std::uint8_t> marked_;
  std::vector<std::uint64_t> ids_;
};

}  // namespace kavrel
