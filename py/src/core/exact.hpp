// Python functions exact_edges and exact_nearest_neighbors (module kavrel.core).
#pragma once

#include "py/src/binding/entry.hpp"

namespace kavrel::py {

extern const FunctionSpec kExactEdges;
extern const FunctionSpec kExactNearestNeighbors;

}  // namespace kavrel::py
