// HGraph: the layered neighbour lists of an HNSW index.
//
// Shape: `layer_count()` layers (0 is the base layer), each with one list per
// node for every node, fixed at construction; only list contents change.
// A list holds node ids in insertion order (or the order given to
// set_neighbourhood), duplicates allowed. Each list has its own reader/writer
// lock: reads (length, copy) take it shared, writes take it exclusive, and
// add_edge is the only operation that holds two, always through lock_edge,
// which locks the smaller node id first. No lock is held across a call out of
// this class, so callers compute distances on copies with no lock held.
//
// Memory, for 10^6-10^7 nodes: a list is a record of 32-bit words
//   [lock word][size][inline slots ...]
// whose inline slots hold up to the layer's cap + 1 ids (a list grows one
// past its cap before it is shrunk). A longer list moves its ids to a heap
// block whose address and capacity then sit in the inline slots, and moves
// back when it shrinks. Layer 0 is one zeroed array of records. Upper
// layers, where most lists stay empty for ever, are sparse: a node gets a
// "tower" of record pointers on its first upper-layer write, and each record
// of the tower is allocated on its first write; a missing record reads as an
// empty list. Towers and records are published with a compare-and-swap and
// never move or disappear while the graph is in use: only clear(), which no
// other thread may overlap, frees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <vector>

#include "core/hnsw/layer_lists.hpp"
#include "utils/result.hpp"

namespace kavrel::hnsw {

/// Node ids are 32 bits inside the index: half the memory of the lists.
using NodeId = std::uint32_t;

/// Datasets have at most this many items, so every id fits a NodeId and
/// the all-ones value stays free as a marker.
inline constexpr std::uint64_t kMaxNodes = 0xFFFFFFFFu;

class HGraph {
 public:
  /// `layers` layers of `n` empty lists. `cap0` and `cap` are the list caps
  /// of layer 0 and of the upper layers; they size the inline slots only.
  /// Faults when n exceeds kMaxNodes; throws std::bad_alloc when the memory
  /// cannot be had.
  HGraph(std::uint64_t layers, std::uint64_t n, std::uint64_t cap0, std::uint64_t cap);

  /// No layers and no nodes: a place to move a graph into.
  HGraph() = default;

  HGraph(HGraph&&) noexcept;
  HGraph& operator=(HGraph&&) noexcept;
  ~HGraph();

  std::uint64_t layer_count() const noexcept { return layers_; }
  std::uint64_t node_count() const noexcept { return n_; }

  /// Length of the node's list, read under its shared lock.
  std::size_t neighbors_len(std::uint64_t layer, NodeId node) const;

  /// Empties `out` and copies the node's list into it, under its shared lock.
  void neighbors_snapshot(std::uint64_t layer, NodeId node, std::vector<NodeId>& out) const;

  /// Replaces the node's list by `ids`, under its exclusive lock.
  void set_neighbourhood(std::uint64_t layer, NodeId node, std::span<const NodeId> ids);

  /// Appends b to a's list and a to b's list (nothing when a == b), holding
  /// both exclusive locks, taken smaller id first. No duplicate check.
  void add_edge(std::uint64_t layer, NodeId a, NodeId b);

  /// Every list of the layer in node order, each copied under its own
  /// shared lock, one at a time.
  LayerLists copy_layer(std::uint64_t layer) const;

  /// Empties every list, as a new graph of the same shape, and gives back
  /// the memory the lists took. Only while no other thread uses the graph.
  void clear() noexcept;

  /// Bytes held by lists and locks: records, towers and spilled blocks.
  std::size_t memory_bytes() const;

  /// Inline ids per record of a layer with list cap `cap`.
  static std::size_t inline_slots(std::uint64_t cap) noexcept;

 private:
  struct Free {
    void operator()(void* p) const noexcept { std::free(p); }
  };

  /// Faults unless layer < layer_count() and node < node_count(); the
  /// fault names the caller (the public operation given the bad id).
  void check(std::uint64_t layer, NodeId node,
             std::source_location where = std::source_location::current()) const;
  std::size_t slots_of(std::uint64_t layer) const noexcept { return layer == 0 ? slots0_ : slots_; }
  /// The node's record, or null for an upper-layer list never written.
  std::uint32_t* find_record(std::uint64_t layer, NodeId node) const noexcept;
  /// The node's record, created (empty) when missing.
  std::uint32_t* record(std::uint64_t layer, NodeId node);
  /// Frees the spilled blocks, the upper-layer records and the towers,
  /// leaving the layer-0 records and the tower table as they are.
  void free_lists() noexcept;
  void release_blocks() noexcept;

  std::uint64_t layers_ = 0;
  std::uint64_t n_ = 0;
  std::size_t slots0_ = 0;  // inline slots of a layer-0 record
  std::size_t slots_ = 0;   // inline slots of an upper-layer record
  std::unique_ptr<std::uint32_t, Free> base_;  // n layer-0 records, zeroed
  // towers_[node]: null, or layers_ - 1 record pointers (layer l at l - 1),
  // each null until that list is first written. Read and published through
  // atomic_ref (acquire / compare-and-swap).
  std::unique_ptr<std::uint32_t**, Free> towers_;
};

/// Builds a graph list by list, as an index file gives them: the layers in
/// order, each opened by begin_layer, then its lists in node order. Errors,
/// naming the first offending value: a layer that does not hold `n` lists,
/// an id of n or more (so every id of a graph names one of its nodes), n
/// above kMaxNodes. The first failure is kept, ends the building (later
/// calls do nothing) and is what finish() reports, so a reader can go on
/// reading past it.
class GraphLoader {
 public:
  /// A graph of `layers` layers for `n` nodes, or the error that n exceeds
  /// kMaxNodes.
  GraphLoader(std::uint64_t n, std::uint64_t layers, std::uint64_t cap0, std::uint64_t cap);

  /// Opens layer `layer` (the next one), whose record holds `nodes` lists.
  void begin_layer(std::uint64_t layer, std::uint64_t nodes);
  /// The list of node `node` (the next one) of the open layer.
  void list(std::uint64_t node, std::span<const std::uint64_t> ids);

  bool ok() const noexcept { return !error_; }
  Result<HGraph> finish() &&;

 private:
  std::uint64_t n_;
  std::uint64_t layer_ = 0;
  std::optional<HGraph> graph_;
  std::optional<Error> error_;
  std::vector<NodeId> ids_;  // the list being stored, narrowed to NodeId
};

}  // namespace kavrel::hnsw
