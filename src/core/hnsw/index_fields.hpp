// The index file's fields in file order (hnsw_index.hpp gives the layout),
// written once for every visitor: the sizer, the writers (to a buffer or to
// a file) and the readers each supply the primitive fields (u64, f64, f32,
// flag) and the three composite ones (layers, entry, edges). Private to the
// index file's code (hnsw_index.cpp, stored_state.cpp).
//
// A record is read from, or written to, any type with the snapshot's field
// names: the snapshot itself, a live state's view (StateView), or the sinks
// that restore a state from a file as it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/edge.hpp"
#include "core/hnsw/config.hpp"
#include "core/hnsw/graph.hpp"
#include "core/hnsw/hnsw_index.hpp"
#include "core/hnsw/proximity_edges.hpp"
#include "utils/binary_io.hpp"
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

/// The fields up to the configuration: what a reader needs before it can
/// give the graph its shape.
template <class Index, class V>
void head_fields(Index& x, V& v) {
  v.u64(x.dataset_size);
  v.layers(x.layers);
  v.entry(x.entry_point);
  config_fields(x.config, v);
}

/// The fields after the configuration.
template <class Index, class V>
void tail_fields(Index& x, V& v) {
  v.u64(x.max_layers);
  v.edges(x.proximity_edges);
  v.flag(x.has_been_built);
}

template <class Index, class V>
void index_fields(Index& x, V& v) {
  head_fields(x, v);
  tail_fields(x, v);
}

// ---- writing ------------------------------------------------------------------

// The composite fields in terms of the primitive ones of `Out`, for the
// visitors that only read the record (sizer and writers).
template <class Out>
struct Emit : Out {
  using Out::Out;

  void layers(const std::vector<LayerLists>& layers) {
    this->u64(layers.size());
    for (const LayerLists& layer : layers) {
      this->u64(layer.size());
      for (std::size_t v = 0; v < layer.size(); ++v) list(layer.list(v));
    }
  }
  // A live graph's lists, each copied under its lock in turn.
  void layers(const HGraph& graph) {
    this->u64(graph.layer_count());
    std::vector<NodeId> copy;
    for (std::uint64_t layer = 0; layer < graph.layer_count(); ++layer) {
      this->u64(graph.node_count());
      for (std::uint64_t v = 0; v < graph.node_count(); ++v) {
        graph.neighbors_snapshot(layer, static_cast<NodeId>(v), copy);
        list(std::span<const NodeId>(copy));
      }
    }
  }
  void entry(const std::optional<IndexEntryPoint>& entry) {
    this->flag(entry.has_value());
    if (!entry) return;
    this->u64(entry->node);
    this->u64(entry->level);
  }
  void edges(const std::vector<Edge>& edges) {
    this->u64(edges.size());
    for (const Edge& e : edges) edge(e);
  }
  // A live map's edges, one shard at a time.
  void edges(const ProximityEdges& map) {
    this->u64(map.size());
    map.for_each_chunk([&](std::span<const Edge> chunk) {
      for (const Edge& e : chunk) edge(e);
    });
  }

 private:
  template <class Id>
  void list(std::span<const Id> ids) {
    this->u64(ids.size());
    for (const Id id : ids) this->u64(id);
  }
  void edge(const Edge& e) {
    this->u64(e.source);
    this->u64(e.target);
    this->f32(e.weight);
  }
};

struct SizeFields {
  std::size_t bytes = 0;
  void u64(std::uint64_t v) { bytes += varint_size(v); }
  void f64(double) { bytes += sizeof(double); }
  void f32(float) { bytes += sizeof(float); }
  void flag(bool) { bytes += 1; }
};

/// The primitive fields through a writer of binary fields (ByteWriter or
/// FileFieldWriter), built from `Writer`'s own arguments.
template <class Writer>
struct PutFields {
  template <class Arg>
  explicit PutFields(Arg&& arg) : out(std::forward<Arg>(arg)) {}
  Writer out;
  void u64(std::uint64_t v) { out.put_varint(v); }
  void f64(double v) { out.put_le(v); }
  void f32(float v) { out.put_le(v); }
  void flag(bool v) { out.put_bool(v); }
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

/// Reads the layers of a record and keeps only their number: what a first
/// pass needs to reach the configuration behind them.
struct CountLayers {
  std::uint64_t count = 0;
  void begin_layers(std::uint64_t n) { count = n; }
  void begin_layer(std::uint64_t, std::uint64_t) {}
  void list(std::uint64_t, std::span<const std::uint64_t>) {}
};

// Reads the fields in order from `Reader` (ByteReader or FileFieldReader)
// and keeps the first error; once it has one, it reads nothing more. Every
// count is checked against the bytes left (read_count) before anything is
// reserved for it.
template <class Reader>
class ReadFields {
 public:
  explicit ReadFields(Reader& in) : in_(in) {}

  void u64(std::uint64_t& v) { take(v, [&] { return in_.read_varint(); }); }
  void f64(double& v) { take(v, [&] { return in_.template read_le<double>(); }); }
  void f32(float& v) { take(v, [&] { return in_.template read_le<float>(); }); }
  void flag(bool& v) { take(v, [&] { return in_.read_bool(); }); }

  void layers(std::vector<LayerLists>& layers) {
    LayersInto sink{layers};
    this->layers(sink);
  }
  template <class Sink>
  void layers(Sink& sink) {
    // Every layer holds at least its node count, every list its length,
    // every id one byte.
    const std::uint64_t n_layers = count(1);
    if (ok()) sink.begin_layers(n_layers);
    for (std::uint64_t l = 0; l < n_layers && ok(); ++l) {
      const std::uint64_t nodes = count(1);
      if (ok()) sink.begin_layer(l, nodes);
      for (std::uint64_t v = 0; v < nodes && ok(); ++v) {
        const std::uint64_t length = count(1);
        ids_.clear();
        for (std::uint64_t k = 0; k < length && ok(); ++k) u64(ids_.emplace_back());
        if (ok()) sink.list(v, ids_);
      }
    }
  }

  void entry(std::optional<IndexEntryPoint>& entry) {
    bool present = false;
    take(present, [&] { return in_.read_option_tag(); });
    if (!present) return;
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
    const std::uint64_t n_edges = count(kSmallestEdge);
    if (ok()) sink.begin_edges(n_edges);
    for (std::uint64_t i = 0; i < n_edges && ok(); ++i) {
      Edge e{};
      u64(e.source);
      u64(e.target);
      f32(e.weight);
      if (ok()) sink.edge(e);
    }
  }

  bool ok() const noexcept { return !error_; }
  Error take_error() { return std::move(*error_); }

 private:
  template <class T, class Read>
  void take(T& value, Read read) {
    if (error_) return;
    auto got = read();
    if (got) {
      value = *got;
    } else {
      error_ = std::move(got.error());
    }
  }

  std::uint64_t count(std::size_t min_element_bytes) {
    std::uint64_t n = 0;
    take(n, [&] { return in_.read_count(min_element_bytes); });
    return n;
  }

  Reader& in_;
  std::optional<Error> error_;
  std::vector<std::uint64_t> ids_;  // the list being read
};

/// Calls `read(reader)` with a field reader at the first byte of the file at
/// `path`: a regular file is read in pieces (FileFieldReader), anything
/// else (a pipe, a device) whole first (ByteReader). Either reader can
/// rewind() for another pass. Errors: the system's text of a failed open
/// or read; "the index file changed while it was read" when a regular
/// file's size, modification time or inode after the read are not those
/// it was opened with (another program rewrote it in place meanwhile, so
/// what was read may join parts of two files), whatever `read` gave.
template <class Read>
auto with_field_reader(const std::string& path, Read&& read) -> std::invoke_result_t<Read&, ByteReader&> {
  auto file = File::open_read(path);
  if (!file) return forward_error(file);
  if (const std::optional<std::uint64_t> size = file->regular_size()) {
    FileFieldReader in(*file, *size);
    auto result = read(in);
    if (file->changed_since_open()) return fail(kChangedWhileRead);
    return result;
  }
  auto bytes = read_rest(*file);
  if (!bytes) return forward_error(bytes);
  ByteReader in(std::as_bytes(std::span(*bytes)));
  return read(in);
}

}  // namespace kavrel::hnsw::fields
