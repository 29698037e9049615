// Layer lists as nested vectors in the tests: one vector of ids per node,
// which reads more plainly in expectations than the flat form.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/hnsw/layer_lists.hpp"

namespace kavrel::hnsw::testing {

using Lists = std::vector<std::vector<std::uint64_t>>;

inline Lists nested(const LayerLists& layer) {
  Lists lists;
  for (std::size_t v = 0; v < layer.size(); ++v) {
    const std::span<const std::uint64_t> list = layer.list(v);
    lists.emplace_back(list.begin(), list.end());
  }
  return lists;
}

inline LayerLists flat(const Lists& lists) {
  LayerLists layer;
  for (const auto& list : lists) layer.push_list(std::span<const std::uint64_t>(list));
  return layer;
}

inline std::vector<LayerLists> flat_layers(const std::vector<Lists>& layers) {
  std::vector<LayerLists> out;
  for (const Lists& lists : layers) out.push_back(flat(lists));
  return out;
}

}  // namespace kavrel::hnsw::testing
