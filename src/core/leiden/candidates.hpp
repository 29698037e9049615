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
    marked_.resize(static_cast<std::size_t>(n), Mark::clear);
    // One slot per id, and one for the write past the listed ids below.
    ids_.resize(static_cast<std::size_t>(n) + 1);
  }

  /// Lists `id` on first sight, without weight.
  ///
  /// Whether an id is new goes either way from one entry to the next, so
  /// rather than branch on it the id is always written to the next free
  /// slot, and the list only grows over it when the id was unmarked.
  void add(std::uint64_t id) noexcept {
    ids_[listed_] = id;
    listed_ += marked_[id] == Mark::clear;
    marked_[id] = Mark::set;
  }

  /// Lists `id` on first sight and adds `w` to its weight.
  void add(std::uint64_t id, float w) noexcept {
    add(id);
    weight_[id] += w;
  }

  /// The weight gathered for `id` so far (zero for an id not listed).
  float weight(std::uint64_t id) const noexcept { return weight_[id]; }

  /// The listed ids in first-sight order.
  std::span<const std::uint64_t> ids() const noexcept { return {ids_.data(), listed_}; }

  /// The weight of `id`, resetting its entry and mark.
  float take(std::uint64_t id) noexcept {
    const float w = weight_[id];
    weight_[id] = 0.0f;
    marked_[id] = Mark::clear;
    return w;
  }

  /// Forgets the list; every listed id must have been taken.
  void clear() noexcept { listed_ = 0; }

  /// Adds a sequence of weights as add(id, w) for each would, in the same
  /// order and to the same sums, but a run of equal ids (neighbours tend to
  /// share a community) is summed in a register: added through memory, each
  /// addition waits for the store of the one before. The open run is
  /// written back when the adder goes out of scope; the weights must not be
  /// read before.
  class Adder {
   public:
    explicit Adder(CandidateWeights& list) noexcept : list_(list) {}
    Adder(const Adder&) = delete;
    Adder& operator=(const Adder&) = delete;
    ~Adder() { close(); }

    void add(std::uint64_t id, float w) noexcept {
      if (id != run_) {
        close();
        list_.add(id);
        run_ = id;
        sum_ = list_.weight_[id];
      }
      sum_ += w;
    }

   private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    void close() noexcept {
      if (run_ != kNone) list_.weight_[run_] = sum_;
    }

    CandidateWeights& list_;
    std::uint64_t run_ = kNone;
    float sum_ = 0.0f;
  };

 private:
  // Not a character type, so that the compiler need not assume that setting
  // a mark changes the other arrays' addresses.
  enum class Mark : std::uint8_t { clear, set };

  std::vector<float> weight_;
  std::vector<Mark> marked_;
  std::vector<std::uint64_t> ids_;  // the first listed_ slots are the list
  std::size_t listed_ = 0;
};

}  // namespace kavrel
