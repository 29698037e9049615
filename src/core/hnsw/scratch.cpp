#include "core/hnsw/scratch.hpp"

#include <string>

#include "utils/fault.hpp"

namespace kavrel::hnsw {

void VisitedSet::ensure_size(std::size_t bits) {
  if (bits <= bits_) return;
  words_.resize((bits + 63) / 64, 0);
  bits_ = bits;
}

void VisitedSet::clear() noexcept {
  // Past one word in eight, one sweep over the whole block is cheaper than
  // jumping between the written ones.
  if (dirty_.size() > words_.size() / 8) {
    std::fill(words_.begin(), words_.end(), 0);
  } else {
    for (std::uint32_t w : dirty_) words_[w] = 0;
  }
  dirty_.clear();
}

void VisitedSet::fault_out_of_range(NodeId id, std::source_location where) const {
  fault("node id " + std::to_string(id) + " is beyond the visited set of " + std::to_string(bits_) +
            " nodes",
        where);
}

ScratchBuffers ScratchBuffers::with_capacity(std::size_t bits, std::size_t heap, std::size_t list) {
  // The reservations come from settings that nothing validates; a heap or
  // list never holds much more than the dataset, so a larger request is cut.
  const std::size_t bound = std::max<std::size_t>(bits, 16);
  ScratchBuffers s;
  s.visited.ensure_size(bits);
  s.candidates.reserve(std::min(heap, bound));
  s.discarded.reserve(std::min(heap, bound));
  s.nearest_neighbors.reserve(std::min(heap, bound));
  s.selected.reserve(std::min(list, bound));
  s.candidate_ids.reserve(std::min(list, bound));
  return s;
}

void ScratchBuffers::clear() noexcept {
  candidates.clear();
  discarded.clear();
  nearest_neighbors.clear();
  selected.clear();
  candidate_ids.clear();
  neighbor_copy.clear();
  extension_copy.clear();
  visited.clear();
}

bool ScratchBuffers::is_clear() const noexcept {
  return candidates.empty() && discarded.empty() && nearest_neighbors.empty() && selected.empty() &&
         candidate_ids.empty() && neighbor_copy.empty() && extension_copy.empty() && visited.none();
}

ScratchSlot::Lease ScratchSlot::lease(std::size_t bits, std::size_t heap, std::size_t list) {
  if (in_use_) fault("the thread's HNSW scratch buffers are already in use");
  if (!buffers_) {
    buffers_.emplace(ScratchBuffers::with_capacity(bits, heap, list));
  } else {
    buffers_->ensure_capacity(bits);
  }
  in_use_ = true;
  return Lease(*this);
}

}  // namespace kavrel::hnsw
