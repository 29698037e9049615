// What an index file gives back to an HNSW state, checked against the
// dataset it is loaded with.
//
// An index file holds no items. Loading pairs it with a dataset, so before
// a state is made around it the record must fit that dataset: the same
// number of items, and no value that would make a later search or build
// read outside the dataset or the graph. A record that passes becomes a
// StoredState, from which HNSWState's loading constructor (mod.hpp) makes a
// state with an empty distance cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/edge.hpp"
#include "core/hnsw/config.hpp"
#include "core/hnsw/entry_point.hpp"
#include "core/hnsw/graph.hpp"
#include "core/hnsw/hnsw_index.hpp"
#include "utils/result.hpp"

namespace kavrel::hnsw {

struct StoredState {
  HNSWConfig config;
  HGraph graph;
  std::uint64_t max_layers;
  std::optional<EntryNode> entry_point;
  std::vector<Edge> proximity_edges;  // in file order; every id below the item count
  bool has_been_built;
};

/// Checks `index` against a dataset of `dataset_size` items and builds its
/// graph. Errors, for the first offending value in file order:
///   "dataset size mismatch: index was built on {} points, got {}.
///    Considerdeleting the current index to refresh it, or changing the
///    index filepath." (one line);
///   a layer that does not hold `dataset_size` lists, or a list id of
///   `dataset_size` or more (HGraph::from_lists);
///   an entry point whose node is not an item or whose level is not below
///   the layer count;
///   an unbuilt index whose max_layers is 0 or above its layer count (its
///   build would draw levels up to max_layers - 1);
///   a proximity edge naming a node that is not an item.
Result<StoredState> restore(HNSWIndex index, std::uint64_t dataset_size);

/// load_index, then restore.
Result<StoredState> read_state(const std::string& path, std::uint64_t dataset_size);

}  // namespace kavrel::hnsw
