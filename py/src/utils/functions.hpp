// Python functions read_fasta and largest_cluster (module kavrel.utils).
#pragma once

#include "py/src/binding/entry.hpp"

namespace kavrel::py {

extern const FunctionSpec kReadFasta;
extern const FunctionSpec kLargestCluster;

}  // namespace kavrel::py
