// IndexRecord: the record an HNSW index file holds, one definition for
// every place that holds one. The fields are in file order:
//   dataset_size       varint
//   layers             varint L; per layer: varint node count, then per
//                      node its list (length, then the ids, all varints)
//   entry_point        tag byte; when 1: node, level (varints)
//   config             the sixteen settings in the record's order (config.hpp):
//                      varints, m_l as f64, proximity_threshold as f32,
//                      bools as bytes
//   max_layers         varint
//   proximity_edges    varint E; per edge: smaller id, larger id (varints),
//                      distance (f32)
//   has_been_built     bool byte
// with no header, magic number, version or checksum. Integers, floats,
// bools and tags follow utils/binary_io.hpp; index_fields.hpp walks the
// fields in this order for every reader and writer.
//
// Only the two large fields differ between the places that hold a record,
// so the record is a template over them: a snapshot owns vectors
// (HNSWIndex), a live state's view borrows its graph and edge map
// (StateView), a loaded state's parts hold the graph and map it is given
// (StoredState). No member has a default, so that a designated initialiser
// that leaves one out is named by the compiler; an empty record is `{}`.
#pragma once

#include <cstdint>
#include <optional>

#include "core/hnsw/config.hpp"
#include "core/hnsw/entry_point.hpp"

namespace kavrel::hnsw {

template <class Layers, class Edges>
struct IndexRecord {
  std::uint64_t dataset_size;
  Layers layers;
  std::optional<IndexEntryPoint> entry_point;
  HNSWConfig config;
  std::uint64_t max_layers;
  Edges proximity_edges;
  bool has_been_built;
};

}  // namespace kavrel::hnsw
