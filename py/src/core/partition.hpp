// Python function partition (module kavrel.core).
#pragma once

#include "py/src/binding/entry.hpp"

namespace kavrel::py {

extern const FunctionSpec kPartition;

}  // namespace kavrel::py
