/*
 * Copies a live state into an owned snapshot, writes a record of either kind through the shared
 * field walker, reads one back the same way, and renders two text summaries. Both save functions
 * reach the same template, write_record, which differs only in which WriteFields overloads the
 * record's field types select. Loading fills an empty HNSWIndex field by field and returns it only
 * when the reader never failed.
 */
#include "core/hnsw/hnsw_index.hpp"

#include "core/hnsw/index_fields.hpp"
#include "utils/atomic_save.hpp"
#include "utils/binary_io.hpp"
#include "utils/buffered_io.hpp"
#include "utils/file.hpp"
#include "utils/number_text.hpp"

namespace kavrel::hnsw {
namespace {

using namespace fields;

// Streams a record of either kind to a file, one buffer at a time.
template <class Record>
Result<void> write_record(const Record& record, const std::string& path) {
  // The lambda's result comes from out.finish(), so a failure of the last buffered write is
  // reported like any earlier one.
  return save_atomically(path, [&](File& file) {
    BufferedWriter out(file, kIoPieceSize);
    WriteFields writer(out);
    index_fields(record, writer);
    return out.finish();
  });
}

/// Nodes of the layer whose list is not empty.
std::uint64_t linked_nodes(const LayerLists& layer) {
  std::uint64_t count = 0;
  // List v spans offsets[v] to offsets[v + 1], so equal offsets mean an empty list; offsets 0, 2,
  // 2, 5 give two linked nodes.
  for (std::size_t v = 0; v < layer.size(); ++v) count += layer.offsets[v + 1] != layer.offsets[v];
  return count;
}

std::vector<LayerLists> copy_layers(const HGraph& graph) {
  std::vector<LayerLists> layers;
  layers.reserve(graph.layer_count());
  for (std::uint64_t layer = 0; layer < graph.layer_count(); ++layer) layers.push_back(graph.copy_layer(layer));
  return layers;
}

std::vector<Edge> copy_edges(const ProximityEdges& map) {
  std::vector<Edge> edges;
  edges.reserve(map.size());
  // The vector is reserved from map.size(), then filled chunk by chunk in the map's order.
  map.for_each_chunk([&](std::span<const Edge> chunk) { edges.insert(edges.end(), chunk.begin(), chunk.end()); });
  return edges;
}

}  // namespace

HNSWIndex snapshot(const StateView& state) {
  return HNSWIndex{.dataset_size = state.dataset_size,
                   .layers = copy_layers(state.layers),
                   .entry_point = state.entry_point,
                   .config = state.config,
                   .max_layers = state.max_layers,
                   .proximity_edges = copy_edges(state.proximity_edges),
                   .has_been_built = state.has_been_built};
}

Result<void> save_index(const HNSWIndex& index, const std::string& path) { return write_record(index, path); }

Result<void> save_state(const StateView& state, const std::string& path) { return write_record(state, path); }

Result<HNSWIndex> load_index(const std::string& path) {
  // The decode runs inside with_field_reader, so a regular file rewritten during the read yields
  // the change error instead of this index.
  return with_field_reader(path, [](FieldReader& in) -> Result<HNSWIndex> {
    HNSWIndex index{};
    ReadFields reader(in);
    index_fields(index, reader);
    // The reader's first failure sticks, so the partly filled index is dropped and only that error
    // is returned.
    if (!reader.ok()) return fail(reader.error());
    return index;
  });
}

std::string long_text(const HNSWIndex& index) {
  std::string out = "HNSWIndex(\n  dataset_size=";
  append_u64(out, index.dataset_size);
  out += ",\n  has_been_built=";
  append_bool(out, index.has_been_built);
  out += ",\n  entry_point=";
  if (index.entry_point) {
    out += '(';
    append_u64(out, index.entry_point->node);
    out += ", ";
    append_u64(out, index.entry_point->level);
    out += ')';
  } else {
    out += "None";
  }
  out += ",\n  max_layers=";
  append_u64(out, index.max_layers);
  out += ",\n  n_edges=";
  append_u64(out, index.proximity_edges.size());
  out += ",\n  layers=[";
  const char* separator = "";
  for (const LayerLists& layer : index.layers) {
    const std::uint64_t linked = linked_nodes(layer);
    // Layers with no linked node are left out, so the printed list can be shorter than the layer
    // count.
    if (linked == 0) continue;
    out += separator;
    append_u64(out, linked);
    separator = ", ";
  }
  out += "],\n  config=";
  out += short_form(index.config);
  out += "\n)";
  return out;
}

std::string short_text(const HNSWIndex& index) {
  std::uint64_t non_empty = 0;
  // A layer counts as non-empty when any of its lists holds an id, which matches a non-zero linked
  // count in long_text.
  for (const LayerLists& layer : index.layers) non_empty += !layer.ids.empty();
  std::string out = "HNSWIndex(dataset_size=";
  append_u64(out, index.dataset_size);
  out += ", non_empty_layers=";
  append_u64(out, non_empty);
  out += ", n_edges=";
  append_u64(out, index.proximity_edges.size());
  out += ')';
  return out;
}

}  // namespace kavrel::hnsw
