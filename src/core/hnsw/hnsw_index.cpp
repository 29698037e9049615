#include "core/hnsw/hnsw_index.hpp"

#include <type_traits>
#include <utility>

#include "utils/atomic_save.hpp"
#include "utils/binary_io.hpp"
#include "utils/file.hpp"
#include "utils/number_text.hpp"

namespace kavrel::hnsw {
namespace {

// The record's fields in file order, written once for every visitor: the
// sizer, the writer and the reader each supply the primitive fields (u64,
// f64, f32, flag) and the three composite ones (layers, entry, edges).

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

template <class Index, class V>
void index_fields(Index& x, V& v) {
  v.u64(x.dataset_size);
  v.layers(x.layers);
  v.entry(x.entry_point);
  config_fields(x.config, v);
  v.u64(x.max_layers);
  v.edges(x.proximity_edges);
  v.flag(x.has_been_built);
}

// The composite fields in terms of the primitive ones of `Out`, for the two
// visitors that only read the record (sizer and writer).
template <class Out>
struct Emit : Out {
  using Out::Out;

  void layers(const std::vector<LayerLists>& layers) {
    this->u64(layers.size());
    for (const LayerLists& layer : layers) {
      this->u64(layer.size());
      for (std::size_t v = 0; v < layer.size(); ++v) {
        const std::span<const std::uint64_t> list = layer.list(v);
        this->u64(list.size());
        for (const std::uint64_t id : list) this->u64(id);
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
    for (const Edge& e : edges) {
      this->u64(e.source);
      this->u64(e.target);
      this->f32(e.weight);
    }
  }
};

struct SizeFields {
  std::size_t bytes = 0;
  void u64(std::uint64_t v) { bytes += varint_size(v); }
  void f64(double) { bytes += sizeof(double); }
  void f32(float) { bytes += sizeof(float); }
  void flag(bool) { bytes += 1; }
};

struct WriteFields {
  explicit WriteFields(std::span<std::byte> out) : out(out) {}
  ByteWriter out;
  void u64(std::uint64_t v) { out.put_varint(v); }
  void f64(double v) { out.put_le(v); }
  void f32(float v) { out.put_le(v); }
  void flag(bool v) { out.put_bool(v); }
};

// Reads the fields in order and keeps the first error; once it has one, it
// reads nothing more. Every count is checked against the bytes left
// (ByteReader::read_count) before anything is reserved for it.
class ReadFields {
 public:
  explicit ReadFields(std::span<const std::byte> in) : in_(in) {}

  void u64(std::uint64_t& v) { take(v, [&] { return in_.read_varint(); }); }
  void f64(double& v) { take(v, [&] { return in_.read_le<double>(); }); }
  void f32(float& v) { take(v, [&] { return in_.read_le<float>(); }); }
  void flag(bool& v) { take(v, [&] { return in_.read_bool(); }); }

  void layers(std::vector<LayerLists>& layers) {
    // Every layer holds at least its node count, every list its length,
    // every id one byte.
    const std::uint64_t n_layers = count(1);
    layers.reserve(static_cast<std::size_t>(n_layers));
    for (std::uint64_t l = 0; l < n_layers && ok(); ++l) {
      LayerLists& layer = layers.emplace_back();
      const std::uint64_t nodes = count(1);
      layer.offsets.reserve(static_cast<std::size_t>(nodes) + 1);
      for (std::uint64_t v = 0; v < nodes && ok(); ++v) {
        const std::uint64_t length = count(1);
        for (std::uint64_t k = 0; k < length && ok(); ++k) {
          std::uint64_t id = 0;
          u64(id);
          layer.push_id(id);
        }
        layer.end_list();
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
    constexpr std::size_t kSmallestEdge = 1 + 1 + sizeof(float);
    const std::uint64_t n_edges = count(kSmallestEdge);
    edges.reserve(static_cast<std::size_t>(n_edges));
    for (std::uint64_t i = 0; i < n_edges && ok(); ++i) {
      Edge e{};
      u64(e.source);
      u64(e.target);
      f32(e.weight);
      edges.push_back(e);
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

  ByteReader in_;
  std::optional<Error> error_;
};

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
  Emit<WriteFields> writer(bytes);
  index_fields(index, writer);
  return bytes;
}

Result<HNSWIndex> decode(std::span<const std::byte> bytes) {
  HNSWIndex index;
  ReadFields reader(bytes);
  index_fields(index, reader);
  if (!reader.ok()) return fail(reader.take_error());
  return index;
}

Result<void> save_index(const HNSWIndex& index, const std::string& path) {
  const std::vector<std::byte> bytes = encode(index);
  return save_atomically(path, [&](File& file) { return file.write_all(bytes); });
}

Result<HNSWIndex> load_index(const std::string& path) {
  const Result<std::string> bytes = read_whole_file(path);
  if (!bytes) return fail(bytes.error());
  return decode(std::as_bytes(std::span(*bytes)));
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
