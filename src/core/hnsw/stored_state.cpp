#include "core/hnsw/stored_state.hpp"

#include <utility>

namespace kavrel::hnsw {
namespace {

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

Result<void> check_build_layers(const HNSWIndex& index) {
  const std::uint64_t layers = index.layers.size();
  if (index.has_been_built || (index.max_layers >= 1 && index.max_layers <= layers)) return {};
  return fail("max_layers " + std::to_string(index.max_layers) + " of an unbuilt index does not fit its " +
              std::to_string(layers) + " layers");
}

Result<void> check_edges(const std::vector<Edge>& edges, std::uint64_t n) {
  for (const Edge& e : edges) {
    if (e.source >= n || e.target >= n) {
      return fail("proximity edge (" + std::to_string(e.source) + ", " + std::to_string(e.target) +
                  ") is out of range for " + items(n));
    }
  }
  return {};
}

}  // namespace

Result<StoredState> restore(HNSWIndex index, std::uint64_t dataset_size) {
  if (index.dataset_size != dataset_size) {
    return fail("dataset size mismatch: index was built on " + std::to_string(index.dataset_size) +
                " points, got " + std::to_string(dataset_size) +
                ". Considerdeleting the current index to refresh it, or changing the index filepath.");
  }
  auto graph = HGraph::from_lists(dataset_size, index.layers, index.config.m_max0, index.config.m_max);
  if (!graph) return forward_error(graph);
  auto entry = checked_entry(index.entry_point, index.layers.size(), dataset_size);
  if (!entry) return forward_error(entry);
  if (auto fits = check_build_layers(index); !fits) return forward_error(fits);
  if (auto fits = check_edges(index.proximity_edges, dataset_size); !fits) return forward_error(fits);
  return StoredState{index.config,   std::move(*graph),
                     index.max_layers, *entry,
                     std::move(index.proximity_edges), index.has_been_built};
}

Result<StoredState> read_state(const std::string& path, std::uint64_t dataset_size) {
  auto index = load_index(path);
  if (!index) return forward_error(index);
  return restore(std::move(*index), dataset_size);
}

}  // namespace kavrel::hnsw
