// A node count and a flat list of weighted edges, immutable once made.
//
// Invariants:
// - the records and their id width are one tagged value (`Records`), so a
//   store never mixes layouts, and the width never changes;
// - edges keep the order they were given in: duplicates, both directions of
//   a pair and self-loops are all kept;
// - ids are not checked against node_count here; building a graph does.
// The store owns its records; every reader that hands edges on gets a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/csr_graph.hpp"
#include "core/edge.hpp"
#include "core/edge_record.hpp"
#include "utils/result.hpp"

namespace kavrel {

/// Id width of a store; also the flag byte of the binary file.
enum class StoreWidth : std::uint8_t { U32 = 0, U64 = 1 };

class EdgeStore {
 public:
  using Records32 = std::vector<EdgeRecord<std::uint32_t>>;
  using Records64 = std::vector<EdgeRecord<std::uint64_t>>;
  using Records = std::variant<Records32, Records64>;

  /// Chooses the width and copies `edges` into it in order: 32-bit ids
  /// when node_count fits in 32 bits, 64-bit ids otherwise. A store whose
  /// node_count selects 32 bits but which holds an id that does not fit
  /// gets 64-bit ids, so no id is ever truncated. Never fails.
  static EdgeStore create(std::uint64_t node_count, std::vector<Edge> edges);

  /// The edges of `chunks` concatenated in chunk order, with 32-bit ids
  /// whenever node_count fits them; every id must be below node_count.
  /// Chunks are copied in parallel, in the pool the caller runs in, and each
  /// is released once copied: for dense graphs this copy is a visible share
  /// of a search, and the chunks need not all be held twice.
  static EdgeStore gather(std::uint64_t node_count, std::span<std::vector<Edge>> chunks);

  /// Keeps `records` and their width as given (used when loading a file,
  /// whose width flag is authoritative).
  EdgeStore(std::uint64_t node_count, Records records) noexcept
      : node_count_(node_count), records_(std::move(records)) {}

  StoreWidth width() const noexcept { return static_cast<StoreWidth>(records_.index()); }
  std::uint64_t node_count() const noexcept { return node_count_; }
  std::uint64_t size() const noexcept;
  const Records& records() const noexcept { return records_; }

  /// Every edge widened to 64-bit ids, in store order.
  std::vector<Edge> edges() const;

  /// Edge `i` widened; faults when i is not below size().
  Edge edge(std::uint64_t i) const;

  /// The CSR graph of node_count() nodes over the edges, as
  /// CsrGraph::build describes (faults on an id not below node_count()).
  CsrGraph graph(bool use_weight, bool is_weight_distance) const;

 private:
  std::uint64_t node_count_;
  Records records_;
};

/// Makes a store edge by edge under the width rule of EdgeStore::create:
/// records stay 32-bit while node_count and every id so far fit, and turn
/// 64-bit for good at the first id that does not.
class EdgeStoreBuilder {
 public:
  explicit EdgeStoreBuilder(std::uint64_t node_count);

  void reserve(std::size_t count);

  void add(std::uint64_t source, std::uint64_t target, float weight) {
    if (auto* narrow = std::get_if<EdgeStore::Records32>(&records_);
        narrow != nullptr && (source | target) <= 0xFFFFFFFFull) {
      narrow->push_back({static_cast<std::uint32_t>(source), static_cast<std::uint32_t>(target),
                         weight});
    } else {
      add_wide(source, target, weight);
    }
  }

  EdgeStore finish() && { return EdgeStore(node_count_, std::move(records_)); }

 private:
  void add_wide(std::uint64_t source, std::uint64_t target, float weight);

  std::uint64_t node_count_;
  EdgeStore::Records records_;
};

/// store[idx] with Python-style negative indices. Error: "index {idx} out
/// of range for EdgeStore of length {size}", idx as given.
Result<Edge> edge_at_index(const EdgeStore& store, std::int64_t idx);

/// "EdgeStore(n={number of edges})".
std::string edge_store_str(const EdgeStore& store);

/// One " source, target, weight," item per line inside "[" and "]"; stores
/// of more than ten edges show the first five, a "..." line and the last
/// five.
std::string edge_store_repr(const EdgeStore& store);

}  // namespace kavrel
