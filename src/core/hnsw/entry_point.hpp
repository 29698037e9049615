// EntryPoint: where every search of an HNSW index starts.
//
// Empty until the first insertion; afterwards the (level, node) of the
// highest node so far. The entry point always names a node whose insertion
// has completed.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/hnsw/graph.hpp"

namespace kavrel::hnsw {

struct EntryNode {
  NodeId node;
  std::uint64_t level;

  friend bool operator==(const EntryNode&, const EntryNode&) = default;
};

/// An entry point as snapshots and index files hold it: node first, at the
/// width a file may give it (a loaded one is checked before it becomes an
/// EntryNode).
struct IndexEntryPoint {
  std::uint64_t node;
  std::uint64_t level;

  friend bool operator==(const IndexEntryPoint&, const IndexEntryPoint&) = default;
};

class EntryPoint {
 public:
  /// Stores (level, node) when empty or when `level` is strictly above the
  /// stored level; otherwise leaves it unchanged.
  void try_update(std::uint64_t level, NodeId node) {
    // Guards value_ for the comparison and the store; no other lock is
    // held or taken meanwhile.
    std::lock_guard guard(mutex_);
    if (!value_ || level > value_->level) value_ = EntryNode{node, level};
  }

  /// Empty again, as before the first insertion.
  void clear() noexcept {
    // Guards value_ for one write; no other lock is held or taken meanwhile.
    std::lock_guard guard(mutex_);
    value_.reset();
  }

  std::optional<EntryNode> get() const {
    // Guards value_ for one read; no other lock is held or taken meanwhile.
    std::lock_guard guard(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<EntryNode> value_;
};

}  // namespace kavrel::hnsw
