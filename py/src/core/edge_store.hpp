// Python classes EdgeStore and EdgeStoreIter (module kavrel.core).
#pragma once

#include <cstdint>
#include <vector>

#include "py/src/binding/types.hpp"
#include "core/edge.hpp"
#include "core/edge_store.hpp"

namespace kavrel::py {

/// The iterator's own copy of the edges and the position of the next one.
struct EdgeStoreIterState {
  std::vector<Edge> edges;
  std::size_t position = 0;
};

template <>
struct ClassTraits<EdgeStore> {
  static const ClassSpec& spec();
};
template <>
struct ClassTraits<EdgeStoreIterState> {
  static const ClassSpec& spec();
};

/// An edge as the Python tuple (source, target, weight).
Ref edge_to_python(const Edge& edge);

}  // namespace kavrel::py
