// Python function find_components (module kavrel.core), over connected
// components.
#pragma once

#include "py/src/binding/entry.hpp"

namespace kavrel::py {

extern const FunctionSpec kFindComponents;

}  // namespace kavrel::py
