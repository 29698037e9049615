// HNSWIndex: a snapshot of an HNSW state, and the binary index file.
//
// A snapshot copies everything of a state (mod.hpp) except the data items,
// the kernel and the distance cache, owns it by value and never changes. It
// is the record the index file holds, field after field in declaration
// order, with no header, magic number, version or checksum:
//   dataset_size       varint
//   layers             varint L; per layer: varint node count, then per
//                      node its list length and ids, all varints
//   entry_point        tag byte; when 1: node, level (varints)
//   config             the sixteen settings in the record's order (config.hpp):
//                      varints, m_l as f64, proximity_threshold as f32,
//                      bools as bytes
//   max_layers         varint
//   proximity_edges    varint E; per edge: smaller id, larger id (varints),
//                      distance (f32)
//   has_been_built     bool byte
// Integers, floats, bools and tags follow utils/binary_io.hpp. A reader
// accepts the longer integer forms and ignores bytes after the record; it
// checks nothing about the record's content (see stored_state.hpp for the
// check against a dataset). Files are written and read a piece at a time
// (index_fields.hpp holds the field order for every writer and reader), so
// no copy of a whole file is held in memory; only a pipe or a device, which
// cannot be read twice, is read whole first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/edge.hpp"
#include "core/hnsw/config.hpp"
#include "core/hnsw/graph.hpp"
#include "core/hnsw/layer_lists.hpp"
#include "core/hnsw/proximity_edges.hpp"
#include "utils/result.hpp"

namespace kavrel::hnsw {

/// An entry point as a snapshot holds it: node first.
struct IndexEntryPoint {
  std::uint64_t node;
  std::uint64_t level;

  friend bool operator==(const IndexEntryPoint&, const IndexEntryPoint&) = default;
};

struct HNSWIndex {
  std::uint64_t dataset_size = 0;
  std::vector<LayerLists> layers;
  std::optional<IndexEntryPoint> entry_point;
  HNSWConfig config;
  std::uint64_t max_layers = 0;
  std::vector<Edge> proximity_edges;  // (smaller id, larger id, distance) in the map's order
  bool has_been_built = false;
};

/// What a live state's file is written from, borrowed: the snapshot's
/// fields, with the graph and the edge map read in place (mod.hpp).
struct StateView {
  std::uint64_t dataset_size;
  const HGraph& layers;
  std::optional<IndexEntryPoint> entry_point;
  const HNSWConfig& config;
  std::uint64_t max_layers;
  const ProximityEdges& proximity_edges;  // written in the map's order, as a snapshot holds them
  bool has_been_built;
};

/// Bytes of the encoded record.
std::size_t encoded_size(const HNSWIndex& index);

/// The record in the file layout, in one buffer of exactly encoded_size().
std::vector<std::byte> encode(const HNSWIndex& index);

/// One record from the front of `bytes`; later bytes are ignored. Errors
/// name the failure and its value: "input ended early: N bytes missing",
/// "unknown integer marker byte: 0xFE", "invalid optional tag byte: 0x02",
/// "invalid bool byte: 0x02". A count is never trusted beyond the bytes
/// left, so nothing is allocated for elements the input cannot hold.
Result<HNSWIndex> decode(std::span<const std::byte> bytes);

/// Writes the encoded record to `path`, replacing any earlier file only
/// once the new one is complete (utils/atomic_save.hpp). The record goes
/// out one buffer at a time, so a save holds no copy of the file and stops
/// between buffers on Ctrl-C. Errors: the system's text of a failed create,
/// write or rename.
Result<void> save_index(const HNSWIndex& index, const std::string& path);

/// Writes a live state's record, the bytes save_index writes for its
/// snapshot, without making the snapshot: each list is copied under its
/// lock as it is written, and the edges one shard of the map at a time.
Result<void> save_state(const StateView& state, const std::string& path);

/// Decodes the file at `path`, read in pieces (a regular file) or whole
/// (anything else). Errors: the system's text of a failed open or read,
/// the decode error, or "the index file changed while it was read" (a
/// regular file rewritten in place during the read).
Result<HNSWIndex> load_index(const std::string& path);

/// Nine lines: dataset_size, has_been_built, entry_point, max_layers,
/// n_edges, the number of linked nodes of each layer that has any, and the
/// configuration's short form (str() of the Python class).
std::string long_text(const HNSWIndex& index);

/// "HNSWIndex(dataset_size={}, non_empty_layers={}, n_edges={})" (repr()).
std::string short_text(const HNSWIndex& index);

}  // namespace kavrel::hnsw
