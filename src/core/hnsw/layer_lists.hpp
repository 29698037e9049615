// LayerLists: the neighbour lists of one HNSW layer as plain data.
//
// One list per node, in id order, stored back to back: list v is
// ids[offsets[v], offsets[v + 1]). This is what layer copies, index
// snapshots and index files hand around; the live graph keeps its own
// compact, locked form (graph.hpp). Ids are 64 bits wide because a decoded
// file may hold any value; nothing here checks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kavrel::hnsw {

struct LayerLists {
  std::vector<std::uint64_t> offsets = {0};  // node count + 1 entries, the first 0
  std::vector<std::uint64_t> ids;

  /// Number of lists (nodes) of the layer.
  std::size_t size() const noexcept { return offsets.size() - 1; }

  /// List v, v < size().
  std::span<const std::uint64_t> list(std::size_t v) const noexcept {
    return std::span(ids).subspan(static_cast<std::size_t>(offsets[v]),
                                  static_cast<std::size_t>(offsets[v + 1] - offsets[v]));
  }

  /// Appends a whole list as the next node's.
  template <class Id>
  void push_list(std::span<const Id> list) {
    ids.insert(ids.end(), list.begin(), list.end());
    end_list();
  }

  /// Appends one id to the list being filled; end_list() closes it.
  void push_id(std::uint64_t id) { ids.push_back(id); }
  void end_list() { offsets.push_back(ids.size()); }

  friend bool operator==(const LayerLists&, const LayerLists&) = default;
};

}  // namespace kavrel::hnsw
