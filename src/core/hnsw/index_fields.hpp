// The index file's fields in file order (index_record.hpp gives the layout),
// written once for every visitor: the writer, the readers and the check of
// the two passes of a state load each supply the primitive fields (u64,
// f64, f32, flag) and the composite ones (layers, entry, edges). Private to
// the index file's code (hnsw_index.cpp, stored_state.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/edge.hpp"
#include "core/hnsw/config.hpp"
#include "core/hnsw/entry_point.hpp"
#include "core/hnsw/graph.hpp"
#include "core/hnsw/index_record.hpp"
#include "core/hnsw/layer_lists.hpp"
#include "core/hnsw/proximity_edges.hpp"
#include "utils/binary_io.hpp"
#include "utils/buffered_io.hpp"
#include "utils/file.hpp"

namespace kavrel::hnsw::fields {

inline constexpr const char* kChangedWhileRead = "the index file changed while it was read";

// The settings in the record's order, each in its type's form: integers as
// varints, the two floats at their own width, bools as bytes.
template <class Config, class V>
void config_fields(Config& c, V& v) {
  for_each_setting(c, [&]<class T>(T& value) {
    using Value = std::remove_const_t<T>;
    if constexpr (std::is_same_v<Value, bool>) {
      v.flag(value);
    } else if constexpr (std::is_same_v<Value, double>) {
      v.f64(value);
    } else if constexpr (std::is_same_v<Value, float>) {
      v.f32(value);
    } else {
      static_assert(std::is_same_v<Value, std::uint64_t>, "a setting of a type the file has no form for");
      v.u64(value);
    }
  });
}

/// The fields up to the configuration are a record's head: what a reader
/// needs before it can give the graph its shape.
enum class Part { head, whole };

/// Walks the record's fields in file order, the head or the whole. A
/// visitor that has end_of_head(record) is called there.
template <Part part = Part::whole, class Index, class V>
void index_fields(Index& x, V& v) {
  // Names every field, so that a field added to IndexRecord and not here
  // fails to compile ("only 7 names provided for structured binding").
  auto& [dataset_size, layers, entry_point, config, max_layers, proximity_edges, has_been_built] = x;
  v.u64(dataset_size);
  v.layers(layers);
  v.entry(entry_point);
  config_fields(config, v);
  if constexpr (part == Part::whole) {
    if constexpr (requires { v.end_of_head(x); }) v.end_of_head(x);
    v.u64(max_layers);
    v.edges(proximity_edges);
    v.flag(has_been_built);
  }
}

// The forms inside the composite fields, for reading and writing alike: a
// visitor's u64 and f32 take values (writing) or references (reading).

/// A neighbour list: its length, then its ids. `length(ids)` writes the
/// length, or reads it and makes `ids` that long.
template <class V, class Ids>
void list_form(V& v, Ids&& ids) {
  v.length(ids);
  for (auto&& id : ids) v.u64(id);
}

/// A proximity edge: smaller id, larger id, distance.
template <class V, class E>
void edge_form(V& v, E& e) {
  v.u64(e.source);
  v.u64(e.target);
  v.f32(e.weight);
}

// ---- writing ------------------------------------------------------------------

/// Writes a record through a FieldWriter, from a snapshot's vectors or from
/// a live state's graph and edge map.
class WriteFields {
 public:
  explicit WriteFields(BufferedWriter& out) noexcept : out_(out) {}

  void u64(std::uint64_t v) { out_.put_varint(v); }
  void f64(double v) { out_.put_le(v); }
  void f32(float v) { out_.put_le(v); }
  void flag(bool v) { out_.put_bool(v); }

  void layers(const std::vector<LayerLists>& layers) {
    u64(layers.size());
    for (const LayerLists& layer : layers) {
      u64(layer.size());
      for (std::size_t v = 0; v < layer.size(); ++v) list_form(*this, layer.list(v));
    }
  }
  // A live graph's lists, each copied under its lock in turn.
  void layers(const HGraph& graph) {
    u64(graph.layer_count());
    std::vector<NodeId> copy;
    for (std::uint64_t layer = 0; layer < graph.layer_count(); ++layer) {
      u64(graph.node_count());
      for (std::uint64_t v = 0; v < graph.node_count(); ++v) {
        graph.neighbors_snapshot(layer, static_cast<NodeId>(v), copy);
        list_form(*this, std::as_const(copy));
      }
    }
  }
  template <class Ids>
  void length(const Ids& ids) {
    u64(ids.size());
  }

  void entry(const std::optional<IndexEntryPoint>& entry) {
    flag(entry.has_value());
    if (!entry) return;
    u64(entry->node);
    u64(entry->level);
  }

  void edges(const std::vector<Edge>& edges) {
    u64(edges.size());
    for (const Edge& e : edges) edge_form(*this, e);
  }
  // A live map's edges, one shard at a time.
  void edges(const ProximityEdges& map) {
    u64(map.size());
    map.for_each_chunk([&](std::span<const Edge> chunk) {
      for (const Edge& e : chunk) edge_form(*this, e);
    });
  }

 private:
  FieldWriter out_;
};

// ---- reading ------------------------------------------------------------------

/// A sink takes what the reader reads of a composite field, in file order:
///   layers: begin_layers(count), then per layer begin_layer(layer, nodes)
///           and list(node, ids) for each of its nodes;
///   edges:  begin_edges(count), then edge(e) for each.
/// These two fill a snapshot's vectors.
struct LayersInto {
  std::vector<LayerLists>& out;
  void begin_layers(std::uint64_t count) { out.reserve(static_cast<std::size_t>(count)); }
  void begin_layer(std::uint64_t, std::uint64_t nodes) {
    out.emplace_back().offsets.reserve(static_cast<std::size_t>(nodes) + 1);
  }
  void list(std::uint64_t, std::span<const std::uint64_t> ids) { out.back().push_list(ids); }
};

struct EdgesInto {
  std::vector<Edge>& out;
  void begin_edges(std::uint64_t count) { out.reserve(static_cast<std::size_t>(count)); }
  void edge(const Edge& e) { out.push_back(e); }
};

// Reads the fields in order from a FieldReader, whose first failure sticks:
// once it has one, nothing more is read or handed to a sink. Every count is
// checked against the bytes left (FieldReader::count) before anything is
// reserved for it.
class ReadFields {
 public:
  explicit ReadFields(FieldReader& in) noexcept : in_(in) {}

  void u64(std::uint64_t& v) { v = in_.varint(); }
  void f64(double& v) { v = in_.le<double>(); }
  void f32(float& v) { v = in_.le<float>(); }
  void flag(bool& v) { v = in_.boolean(); }

  void layers(std::vector<LayerLists>& layers) {
    LayersInto sink{layers};
    this->layers(sink);
  }
  template <class Sink>
  void layers(Sink& sink) {
    // Every layer holds at least its node count, every list its length,
    // every id one byte.
    const std::uint64_t n_layers = in_.count(1);
    if (ok()) sink.begin_layers(n_layers);
    for (std::uint64_t l = 0; l < n_layers && ok(); ++l) {
      const std::uint64_t nodes = in_.count(1);
      if (ok()) sink.begin_layer(l, nodes);
      for (std::uint64_t v = 0; v < nodes && ok(); ++v) {
        list_form(*this, ids_);
        if (ok()) sink.list(v, ids_);
      }
    }
  }
  void length(std::vector<std::uint64_t>& ids) { ids.resize(static_cast<std::size_t>(in_.count(1))); }

  void entry(std::optional<IndexEntryPoint>& entry) {
    if (!in_.option_tag()) return;
    IndexEntryPoint e{};
    u64(e.node);
    u64(e.level);
    if (ok()) entry = e;
  }

  void edges(std::vector<Edge>& edges) {
    EdgesInto sink{edges};
    this->edges(sink);
  }
  template <class Sink>
  void edges(Sink& sink) {
    constexpr std::size_t kSmallestEdge = 1 + 1 + sizeof(float);
    const std::uint64_t n_edges = in_.count(kSmallestEdge);
    if (ok()) sink.begin_edges(n_edges);
    for (std::uint64_t i = 0; i < n_edges && ok(); ++i) {
      Edge e{};
      edge_form(*this, e);
      if (ok()) sink.edge(e);
    }
  }

  bool ok() const noexcept { return in_.ok(); }
  const Error& error() const noexcept { return in_.error(); }

 protected:
  FieldReader& in_;

 private:
  std::vector<std::uint64_t> ids_;  // the list being read
};

/// Calls `read(reader)` with a field reader at the first byte of the file at
/// `path`: a regular file is read in pieces, anything else (a pipe, a
/// device) whole first. Either reader can rewind() for another pass.
/// Errors: the system's text of a failed open or read; kChangedWhileRead
/// when a regular file's size, modification time or inode after the read
/// are not those it was opened with (another program rewrote it in place
/// meanwhile, so what was read may join parts of two files), whatever
/// `read` gave.
template <class Read>
auto with_field_reader(const std::string& path, Read&& read) -> std::invoke_result_t<Read&, FieldReader&> {
  auto file = File::open_read(path);
  if (!file) return forward_error(file);
  if (const std::optional<std::uint64_t> size = file->regular_size()) {
    FieldReader in(*file, *size);
    auto result = read(in);
    if (file->changed_since_open()) return fail(kChangedWhileRead);
    return result;
  }
  auto bytes = read_rest(*file);
  if (!bytes) return forward_error(bytes);
  FieldReader in(std::as_bytes(std::span(*bytes)));
  return read(in);
}

}  // namespace kavrel::hnsw::fields
