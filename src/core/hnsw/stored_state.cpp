#include "core/hnsw/stored_state.hpp"

#include <span>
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

/// Makes a state's parts from a record's fields as the second pass reads
/// them (it is the sink of both the layers and the edges), checking them
/// against a dataset of `n` items; finish() reports the first failure in
/// restore()'s order. Once a failure is certain, nothing more is built.
class Restoring {
 public:
  Restoring(const Head& head, std::uint64_t n) : head_(head), n_(n) {
    if (head.dataset_size != n) {
      mismatch_ = Error{"dataset size mismatch: index was built on " + std::to_string(head.dataset_size) +
                        " points, got " + std::to_string(n) +
                        ". Considerdeleting the current index to refresh it, or changing the index filepath."};
    } else {
      graph_.emplace(n, head.layers.count, head.config.m_max0, head.config.m_max);
    }
  }

  void begin_layers(std::uint64_t count) {
    // The second pass reads the file the first one read, through the same
    // handle; only a writer changing it in place makes them differ.
    if (count != head_.layers.count && !mismatch_) mismatch_ = Error{"the index file changed while it was read"};
  }
  void begin_layer(std::uint64_t layer, std::uint64_t nodes) {
    if (building()) graph_->begin_layer(layer, nodes);
  }
  void list(std::uint64_t node, std::span<const std::uint64_t> ids) {
    if (building()) graph_->list(node, ids);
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

  Result<StoredState> finish(std::uint64_t max_layers, bool has_been_built) && {
    if (mismatch_) return fail(std::move(*mismatch_));
    auto graph = std::move(*graph_).finish();
    if (!graph) return forward_error(graph);
    auto entry = checked_entry(head_.entry_point, head_.layers.count, n_);
    if (!entry) return forward_error(entry);
    if (auto fits = check_build_layers(max_layers, has_been_built, head_.layers.count); !fits) {
      return forward_error(fits);
    }
    if (edge_error_) return fail(std::move(*edge_error_));
    return StoredState{head_.config, std::move(*graph), max_layers, *entry, std::move(edges_), has_been_built};
  }

 private:
  bool building() const noexcept { return !mismatch_ && graph_->ok(); }

  const Head& head_;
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
  {
    ReadFields reader(in);
    head_fields(head, reader);
    if (!reader.ok()) return fail(reader.take_error());
  }
  if (auto back = in.rewind(); !back) return forward_error(back);
  Restoring restoring(head, n);
  Record record{.layers = restoring, .entry_point = {}, .config = {}, .proximity_edges = restoring};
  ReadFields reader(in);
  index_fields(record, reader);
  if (!reader.ok()) return fail(reader.take_error());
  return std::move(restoring).finish(record.max_layers, record.has_been_built);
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
