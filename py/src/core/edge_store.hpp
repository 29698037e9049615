// Python classes EdgeStore and EdgeStoreIter (module kavrel.core).
#pragma once

#include <cstdint>

#include "py/src/binding/types.hpp"
#include "core/edge.hpp"
#include "core/edge_store.hpp"

namespace kavrel::py {

/// The store an iterator walks (a reference that keeps it alive; the store
/// never changes) and the index of the next edge.
struct EdgeStoreIterState {
  Ref store;
  std::uint64_t position = 0;
};

template <>
struct ClassTraits<EdgeStore> {
  static constexpr const char* name = "kavrel.core.EdgeStore";
  static const ClassSpec& spec();
};
template <>
struct ClassTraits<EdgeStoreIterState> {
  static constexpr bool kExclusiveBorrow = true;  // __next__ advances it
  static const ClassSpec& spec();
};

/// An edge as the Python tuple (source, target, weight).
Ref edge_to_python(const Edge& edge);

}  // namespace kavrel::py
