// Python functions find_components (module kavrel.core) and largest_cluster
// (module kavrel.utils), over connected components and cluster labels.
#pragma once

#include "py/src/binding/entry.hpp"

namespace kavrel::py {

extern const FunctionSpec kFindComponents;
extern const FunctionSpec kLargestCluster;

}  // namespace kavrel::py
