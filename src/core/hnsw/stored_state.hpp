// What an index file gives back to an HNSW state, checked against the
// dataset it is loaded with.
//
// An index file holds no items. Loading pairs it with a dataset, so before
// a state is made around it the record must fit that dataset: the same
// number of items, and no value that would make a later search or build
// read outside the dataset or the graph, or that the state cannot take. A
// record that passes is a StoredState, from which HNSWState's loading
// constructor (mod.hpp) makes a state with an empty distance cache.
//
// A file is read twice, in pieces: first its head (up to the
// configuration), which gives the graph its shape, then whole, building the
// graph list by list and putting each proximity edge straight into the
// state's map. So a load holds nothing the size of the file besides the
// state it makes.
#pragma once

#include <cstdint>
#include <string>

#include "core/hnsw/graph.hpp"
#include "core/hnsw/index_record.hpp"
#include "core/hnsw/proximity_edges.hpp"
#include "utils/result.hpp"

namespace kavrel::hnsw {

/// A record that fits its dataset: every id an item, one list per item on
/// every layer, the proximity edges inserted in file order (a later
/// duplicate replacing an earlier one).
using StoredState = IndexRecord<HGraph, ProximityEdges>;

/// Reads the file at `path` as load_index reads it and checks the record
/// against a dataset of `dataset_size` items. Errors, for the first
/// offending value in this order:
///   the errors of load_index, whose decode error wins also when the
///   record would not fit the dataset;
///   "dataset size mismatch: index was built on {} points, got {}.
///    Considerdeleting the current index to refresh it, or changing the
///    index filepath." (one line);
///   "the index file changed while it was read": the second pass read
///   another head than the first (or, as for load_index, the file's size,
///   time or inode moved), so that no state is made of two files;
///   a layer that does not hold `dataset_size` lists, or a list id of
///   `dataset_size` or more (GraphLoader);
///   an entry point whose node is not an item or whose level is not below
///   the layer count;
///   a cache_shards above 2^63 (the cache rounds it up to a power of two);
///   an unbuilt index whose max_layers is 0 or above its layer count (its
///   build would draw levels up to max_layers - 1);
///   a proximity edge naming a node that is not an item.
Result<StoredState> read_state(const std::string& path, std::uint64_t dataset_size);

}  // namespace kavrel::hnsw
