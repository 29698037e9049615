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

// Streams a record of any visitable type to a file, one buffer at a time.
template <class Record>
Result<void> write_record(const Record& record, const std::string& path) {
  return save_atomically(path, [&](File& file) {
    BufferedWriter out(file, kLargeIoBufferSize);
    Emit<PutFields<FileFieldWriter>> writer(out);
    index_fields(record, writer);
    return out.finish();
  });
}

template <class Reader>
Result<HNSWIndex> read_index(Reader& in) {
  HNSWIndex index;
  ReadFields reader(in);
  index_fields(index, reader);
  if (!reader.ok()) return fail(reader.take_error());
  return index;
}

/// Nodes of the layer whose list is not empty.
std::uint64_t linked_nodes(const LayerLists& layer) {
  std::uint64_t count = 0;
  for (std::size_t v = 0; v < layer.size(); ++v) count += layer.offsets[v + 1] != layer.offsets[v];
  return count;
}

}  // namespace

std::size_t encoded_size(const HNSWIndex& index) {
  Emit<SizeFields> sizer;
  index_fields(index, sizer);
  return sizer.bytes;
}

std::vector<std::byte> encode(const HNSWIndex& index) {
  std::vector<std::byte> bytes(encoded_size(index));
  Emit<PutFields<ByteWriter>> writer{std::span(bytes)};
  index_fields(index, writer);
  return bytes;
}

Result<HNSWIndex> decode(std::span<const std::byte> bytes) {
  ByteReader in(bytes);
  return read_index(in);
}

Result<void> save_index(const HNSWIndex& index, const std::string& path) { return write_record(index, path); }

Result<void> save_state(const StateView& state, const std::string& path) { return write_record(state, path); }

Result<HNSWIndex> load_index(const std::string& path) {
  return with_field_reader(path, [](auto& in) { return read_index(in); });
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
