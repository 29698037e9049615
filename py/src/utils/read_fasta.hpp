// Python function read_fasta (module kavrel.utils).
#pragma once

#include "py/src/binding/entry.hpp"

namespace kavrel::py {

extern const FunctionSpec kReadFasta;

}  // namespace kavrel::py
