#include "core/hnsw/stored_state.hpp"

#include <bit>
#include <span>
#include <vector>
#include <utility>

#include "core/hnsw/index_fields.hpp"
#include "utils/binary_io.hpp"

namespace kavrel::hnsw {
namespace {

using namespace fields;

std::string items(std::uint64_t n) { return std::to_string(n) + " items"; }

Result<std::optional<EntryNode>> checked_entry(const std::optional<IndexEntryPoint>& entry,
                                               std::uint64_t layers, std::uint64_t n) {
  if (!entry) return std::optional<EntryNode>();
  if (entry->node >= n) {
    return fail("entry point node " + std::to_string(entry->node) + " is out of range for " + items(n));
  }
  if (entry->level >= layers) {
    return fail("entry point level " + std::to_string(entry->level) + " is not below the index's " +
                std::to_string(layers) + " layers");
  }
  return std::optional<EntryNode>(EntryNode{static_cast<NodeId>(entry->node), entry->level});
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

/// The fields before the layers' contents are needed: the first pass.
struct Head {
  std::uint64_t dataset_size = 0;
  CountLayers layers;
  std::optional<IndexEntryPoint> entry_point;
  HNSWConfig config;
};

/// Every value of a record's head in file order (floats as their bits),
/// the layers by their number, and the bytes the head took: what the two
/// passes over one file must agree on.
class HeadValues {
 public:
  template <class Index, class Reader>
  HeadValues(const Index& index, const Reader& in) {
    head_fields(index, *this);
    values_.push_back(in.offset());
  }

  void u64(std::uint64_t v) { values_.push_back(v); }
  void f64(double v) { values_.push_back(std::bit_cast<std::uint64_t>(v)); }
  void f32(float v) { values_.push_back(std::bit_cast<std::uint32_t>(v)); }
  void flag(bool v) { values_.push_back(v); }
  void layers(const auto& layers) { values_.push_back(layers.count); }
  void entry(const std::optional<IndexEntryPoint>& entry) {
    flag(entry.has_value());
    if (entry) values_.insert(values_.end(), {entry->node, entry->level});
  }

  friend bool operator==(const HeadValues&, const HeadValues&) = default;

 private:
  std::vector<std::uint64_t> values_;
};

/// Makes a state's parts from a record's fields as the second pass reads
/// them (it is the sink of both the layers and the edges), checking them
/// against a dataset of `n` items; finish() reports the first failure in
/// restore()'s order. The graph takes its shape from the first pass; all
/// else comes from the second, which must read the head the first one
/// read. Once a failure is certain, nothing more is built.
class Restoring {
 public:
  Restoring(const Head& head, std::uint64_t n) : n_(n) {
    if (head.dataset_size != n) {
      mismatch_ = Error{"dataset size mismatch: index was built on " + std::to_string(head.dataset_size) +
                        " points, got " + std::to_string(n) +
                        ". Considerdeleting the current index to refresh it, or changing the index filepath."};
    } else {
      graph_.emplace(n, head.layers.count, head.config.m_max0, head.config.m_max);
    }
  }

  void begin_layers(std::uint64_t count) { this->count = count; }
  void begin_layer(std::uint64_t layer, std::uint64_t nodes) {
    if (building()) graph_->begin_layer(layer, nodes);
  }
  void list(std::uint64_t node, std::span<const std::uint64_t> ids) {
    if (building()) graph_->list(node, ids);
  }

  /// Called once the second pass has read the head: a file that another
  /// program rewrote in place between the passes must not give one pass's
  /// settings and entry point with the other's graph.
  void compare_heads(const HeadValues& first, const HeadValues& second) {
    if (first != second) mismatch_ = Error{kChangedWhileRead};
  }

  void begin_edges(std::uint64_t) {}
  void edge(const Edge& e) {
    if (edge_error_) return;
    if (e.source >= n_ || e.target >= n_) {
      edge_error_ = Error{"proximity edge (" + std::to_string(e.source) + ", " + std::to_string(e.target) +
                          ") is out of range for " + items(n_)};
    } else if (building()) {
      edges_.insert(static_cast<NodeId>(e.source), static_cast<NodeId>(e.target), e.weight);
    }
  }

  template <class Record>
  Result<StoredState> finish(const Record& record) && {
    if (mismatch_) return fail(std::move(*mismatch_));
    auto graph = std::move(*graph_).finish();
    if (!graph) return forward_error(graph);
    auto entry = checked_entry(record.entry_point, count, n_);
    if (!entry) return forward_error(entry);
    if (auto fits = check_cache_shards(record.config); !fits) return forward_error(fits);
    if (auto fits = check_build_layers(record.max_layers, record.has_been_built, count); !fits) {
      return forward_error(fits);
    }
    if (edge_error_) return fail(std::move(*edge_error_));
    return StoredState{record.config, std::move(*graph), record.max_layers, *entry, std::move(edges_),
                       record.has_been_built};
  }

  std::uint64_t count = 0;  // of layers, as the second pass read it

 private:
  bool building() const noexcept { return !mismatch_ && graph_->ok(); }

  std::uint64_t n_;
  std::optional<Error> mismatch_;  // of the dataset size, or of the two passes
  std::optional<GraphLoader> graph_;
  std::optional<Error> edge_error_;
  ProximityEdges edges_;
};

/// The whole record as the second pass reads it, the layers and the edges
/// going to `restoring`.
struct Record {
  std::uint64_t dataset_size = 0;
  Restoring& layers;
  std::optional<IndexEntryPoint> entry_point;
  HNSWConfig config;
  std::uint64_t max_layers = 0;
  Restoring& proximity_edges;
  bool has_been_built = false;
};

template <class Reader>
Result<StoredState> read_stored(Reader& in, std::uint64_t n) {
  Head head;
  std::optional<HeadValues> first;
  {
    ReadFields reader(in);
    head_fields(head, reader);
    if (!reader.ok()) return fail(reader.take_error());
    first.emplace(head, in);
  }
  if (auto back = in.rewind(); !back) return forward_error(back);
  Restoring restoring(head, n);
  Record record{.layers = restoring, .entry_point = {}, .config = {}, .proximity_edges = restoring};
  ReadFields reader(in);
  head_fields(record, reader);
  if (reader.ok()) restoring.compare_heads(*first, HeadValues(record, in));
  tail_fields(record, reader);
  if (!reader.ok()) return fail(reader.take_error());
  return std::move(restoring).finish(record);
}

}  // namespace

// A snapshot goes through its own encoding, so that the one reader above
// makes every check, for files and snapshots alike.
Result<StoredState> restore(const HNSWIndex& index, std::uint64_t dataset_size) {
  const std::vector<std::byte> bytes = encode(index);
  ByteReader in(bytes);
  return read_stored(in, dataset_size);
}

Result<StoredState> read_state(const std::string& path, std::uint64_t dataset_size) {
  return with_field_reader(path, [&](auto& in) { return read_stored(in, dataset_size); });
}

}  // namespace kavrel::hnsw
