#include "core/hnsw/stored_state.hpp"

#include <bit>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/hnsw/index_fields.hpp"
#include "utils/binary_io.hpp"

namespace kavrel::hnsw {
namespace {

using namespace fields;

std::string items(std::uint64_t n) { return std::to_string(n) + " items"; }

Result<void> check_entry(const std::optional<IndexEntryPoint>& entry, std::uint64_t layers, std::uint64_t n) {
  if (!entry) return {};
  if (entry->node >= n) {
    return fail("entry point node " + std::to_string(entry->node) + " is out of range for " + items(n));
  }
  if (entry->level >= layers) {
    return fail("entry point level " + std::to_string(entry->level) + " is not below the index's " +
                std::to_string(layers) + " layers");
  }
  return {};
}

// The cache's shard count is rounded up to a power of two, which a 64-bit
// count cannot hold above 2^63. Given to the constructor such a value is a
// fault of the caller; read from a file it is a file the state cannot take.
Result<void> check_cache_shards(const HNSWConfig& config) {
  constexpr std::uint64_t kMostShards = std::uint64_t{1} << 63;
  if (config.cache_shards <= kMostShards) return {};
  return fail("cache_shards " + std::to_string(config.cache_shards) +
              " has no power of two within 64 bits (at most " + std::to_string(kMostShards) + ")");
}

Result<void> check_build_layers(std::uint64_t max_layers, bool built, std::uint64_t layers) {
  if (built || (max_layers >= 1 && max_layers <= layers)) return {};
  return fail("max_layers " + std::to_string(max_layers) + " of an unbuilt index does not fit its " +
              std::to_string(layers) + " layers");
}

/// Every value of a record's head in file order (floats as their bits),
/// with its number of layers and the bytes it took: what the two passes
/// over one file must agree on.
class HeadValues {
 public:
  HeadValues(const StoredState& record, std::uint64_t layers, std::uint64_t bytes) : values_{layers, bytes} {
    index_fields<Part::head>(record, *this);
  }

  void u64(std::uint64_t v) { values_.push_back(v); }
  void f64(double v) { values_.push_back(std::bit_cast<std::uint64_t>(v)); }
  void f32(float v) { values_.push_back(std::bit_cast<std::uint32_t>(v)); }
  void flag(bool v) { values_.push_back(v); }
  void layers(const HGraph&) {}  // counted by the reader
  void entry(const std::optional<IndexEntryPoint>& entry) {
    flag(entry.has_value());
    if (entry) values_.insert(values_.end(), {entry->node, entry->level});
  }

  friend bool operator==(const HeadValues&, const HeadValues&) = default;

 private:
  std::vector<std::uint64_t> values_;
};

/// The first pass: the head, the layers only counted.
class ReadHead : public ReadFields {
 public:
  using ReadFields::ReadFields;
  using ReadFields::layers;

  void layers(HGraph&) { layers(static_cast<ReadHead&>(*this)); }
  void begin_layers(std::uint64_t count) { layer_count = count; }
  void begin_layer(std::uint64_t, std::uint64_t) {}
  void list(std::uint64_t, std::span<const std::uint64_t>) {}

  std::uint64_t layer_count = 0;
};

/// The second pass: the whole record into a StoredState, the graph built
/// list by list in the shape the first pass found and each proximity edge
/// put straight into the map, both checked against a dataset of `n` items
/// as they come. A record that does not fit keeps its first failure and
/// stops building, but not reading, so that a file that does not decode
/// gives its decode error; finish() reports the failures in
/// read_state()'s order.
class RestoreFields : public ReadFields {
 public:
  RestoreFields(FieldReader& in, const StoredState& head, const HeadValues& first, std::uint64_t layers,
                std::uint64_t n)
      : ReadFields(in), first_(first), layers_(layers), n_(n) {
    if (head.dataset_size != n) {
      misfit_ = Error{"dataset size mismatch: index was built on " + std::to_string(head.dataset_size) +
                      " points, got " + std::to_string(n) +
                      ". Considerdeleting the current index to refresh it, or changing the index filepath."};
    } else {
      graph_.emplace(n, layers, head.config.m_max0, head.config.m_max);
    }
  }

  using ReadFields::edges;
  using ReadFields::layers;

  void layers(HGraph& graph) {
    layers(static_cast<RestoreFields&>(*this));
    if (misfit_ || !graph_) return;
    auto built = std::move(*graph_).finish();
    graph_.reset();
    if (built) {
      graph = std::move(*built);
    } else {
      graph_error_ = std::move(built.error());
    }
  }
  void begin_layers(std::uint64_t count) {
    // Only a writer changing the file in place makes it differ from the
    // first pass's count, which shaped the graph.
    if (count != layers_ && !misfit_) misfit_ = Error{kChangedWhileRead};
  }
  void begin_layer(std::uint64_t layer, std::uint64_t nodes) {
    if (building()) graph_->begin_layer(layer, nodes);
  }
  void list(std::uint64_t node, std::span<const std::uint64_t> ids) {
    if (building()) graph_->list(node, ids);
  }

  /// A file that another program rewrote in place between the passes must
  /// not give one pass's settings and entry point with the other's graph.
  void end_of_head(const StoredState& record) {
    if (ok() && !misfit_ && HeadValues(record, layers_, in_.offset()) != first_) {
      misfit_ = Error{kChangedWhileRead};
    }
  }

  void edges(ProximityEdges& map) {
    map_ = &map;
    edges(static_cast<RestoreFields&>(*this));
  }
  void begin_edges(std::uint64_t) {}
  void edge(const Edge& e) {
    if (edge_error_) return;
    if (e.source >= n_ || e.target >= n_) {
      edge_error_ = Error{"proximity edge (" + std::to_string(e.source) + ", " + std::to_string(e.target) +
                          ") is out of range for " + items(n_)};
    } else if (!misfit_ && !graph_error_) {
      map_->insert(static_cast<NodeId>(e.source), static_cast<NodeId>(e.target), e.weight);
    }
  }

  Result<StoredState> finish(StoredState record) && {
    if (!ok()) return fail(error());
    if (misfit_) return fail(std::move(*misfit_));
    if (graph_error_) return fail(std::move(*graph_error_));
    if (auto fits = check_entry(record.entry_point, layers_, n_); !fits) return forward_error(fits);
    if (auto fits = check_cache_shards(record.config); !fits) return forward_error(fits);
    if (auto fits = check_build_layers(record.max_layers, record.has_been_built, layers_); !fits) {
      return forward_error(fits);
    }
    if (edge_error_) return fail(std::move(*edge_error_));
    return record;
  }

 private:
  bool building() const noexcept { return !misfit_ && graph_ && graph_->ok(); }

  const HeadValues& first_;
  std::uint64_t layers_;  // as the first pass counted them
  std::uint64_t n_;
  std::optional<Error> misfit_;  // of the dataset size, or of the two passes
  std::optional<GraphLoader> graph_;
  std::optional<Error> graph_error_;
  ProximityEdges* map_ = nullptr;
  std::optional<Error> edge_error_;
};

Result<StoredState> read_stored(FieldReader& in, std::uint64_t n) {
  StoredState head{};
  ReadHead first_pass(in);
  index_fields<Part::head>(head, first_pass);
  if (!first_pass.ok()) return fail(first_pass.error());
  const HeadValues first(head, first_pass.layer_count, in.offset());
  if (auto back = in.rewind(); !back) return forward_error(back);

  StoredState record{};
  RestoreFields second_pass(in, head, first, first_pass.layer_count, n);
  index_fields(record, second_pass);
  return std::move(second_pass).finish(std::move(record));
}

}  // namespace

Result<StoredState> read_state(const std::string& path, std::uint64_t dataset_size) {
  return with_field_reader(path, [&](FieldReader& in) { return read_stored(in, dataset_size); });
}

}  // namespace kavrel::hnsw
