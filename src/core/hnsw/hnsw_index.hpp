// HNSWIndex: a snapshot of an HNSW state, and the binary index file.
//
// A snapshot copies everything of a state (mod.hpp) except the data items,
// the kernel and the distance cache, owns it by value and never changes. It
// is the record the index file holds (index_record.hpp gives the layout). A
// reader accepts the longer integer forms and ignores bytes after the
// record; it checks nothing about the record's content (see
// stored_state.hpp for the check against a dataset). Files are written and
// read a piece at a time, so no copy of a whole file is held in memory;
// only a pipe or a device, which cannot be read twice, is read whole first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/edge.hpp"
#include "core/hnsw/graph.hpp"
#include "core/hnsw/index_record.hpp"
#include "core/hnsw/layer_lists.hpp"
#include "core/hnsw/proximity_edges.hpp"
#include "utils/result.hpp"

namespace kavrel::hnsw {

/// A snapshot: the proximity edges as (smaller id, larger id, distance) in
/// the map's order.
using HNSWIndex = IndexRecord<std::vector<LayerLists>, std::vector<Edge>>;

/// What a live state's file and snapshot are made from, its graph and edge
/// map borrowed (HNSWState::view in mod.hpp).
using StateView = IndexRecord<const HGraph&, const ProximityEdges&>;

/// A snapshot of the state `state` views: every list of every layer, each
/// copied under its own lock, and the proximity edges in the map's order.
HNSWIndex snapshot(const StateView& state);

/// Writes the record to `path`, replacing any earlier file only once the
/// new one is complete (utils/atomic_save.hpp). The record goes out one
/// buffer at a time, so a save holds no copy of the file and stops between
/// buffers on Ctrl-C. Errors: the system's text of a failed create, write
/// or rename.
Result<void> save_index(const HNSWIndex& index, const std::string& path);

/// Writes a live state's record, the bytes save_index writes for its
/// snapshot, without making the snapshot: each list is copied under its
/// lock as it is written, and the edges one shard of the map at a time.
Result<void> save_state(const StateView& state, const std::string& path);

/// Decodes the file at `path`, read in pieces (a regular file) or whole
/// (anything else); bytes after the record are ignored. Errors: the
/// system's text of a failed open or read; what the decoder refuses, named
/// with its value ("input ended early: N bytes missing", "unknown integer
/// marker byte: 0xFE", "invalid optional tag byte: 0x02", "invalid bool
/// byte: 0x02"); or "the index file changed while it was read" (a regular
/// file rewritten in place during the read). A count is never trusted
/// beyond the bytes left, so nothing is allocated for elements the file
/// cannot hold.
Result<HNSWIndex> load_index(const std::string& path);

/// Nine lines: dataset_size, has_been_built, entry_point, max_layers,
/// n_edges, the number of linked nodes of each layer that has any, and the
/// configuration's short form (str() of the Python class).
std::string long_text(const HNSWIndex& index);

/// "HNSWIndex(dataset_size={}, non_empty_layers={}, n_edges={})" (repr()).
std::string short_text(const HNSWIndex& index);

}  // namespace kavrel::hnsw
