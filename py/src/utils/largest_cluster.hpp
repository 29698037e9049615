// Python function largest_cluster (module kavrel.utils), over cluster labels.
#pragma once

#include "py/src/binding/entry.hpp"

namespace kavrel::py {

extern const FunctionSpec kLargestCluster;

}  // namespace kavrel::py
