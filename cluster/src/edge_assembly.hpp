// The edges of a run in ascending (i, j), from the packed records its tasks
// return, as kavrel's EdgeStore.
//
// Packed records are the binary edge file's layout: u32 (or, for a wide
// store, u64) source and target, then the f32 distance, little-endian,
// packed. The tasks of block row a (the rows of block a against block a and
// every later block, possibly in row pieces) each return records in
// ascending (i, j); given in ascending (target block, first row) order, a
// stable placement by source alone orders the whole row.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/edge_store.hpp"
#include "python_errors.hpp"

namespace kavrel::cluster {

template <class Id>
constexpr std::size_t kRecordBytes = 2 * sizeof(Id) + sizeof(float);

/// The records of one block row: sources in [lo, hi), parts in target order.
struct BlockRow {
  std::uint64_t lo;
  std::uint64_t hi;
  std::vector<std::span<const char>> parts;
};

/// The store of node_count nodes holding every row's records, each row
/// ordered by source (stably), rows in the order given. ValueError when a
/// part is not whole records or holds a source outside its row.
EdgeStore assemble_edges(std::uint64_t node_count, std::span<const BlockRow> rows, bool wide);

/// A new kavrel EdgeStore object that owns `store`.
Ref kavrel_edge_store(EdgeStore store);

}  // namespace kavrel::cluster
