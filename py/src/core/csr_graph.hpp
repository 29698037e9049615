// Python class CsrGraph (module kavrel.core).
#pragma once

#include "core/csr_graph.hpp"
#include "py/src/binding/types.hpp"

namespace kavrel::py {

template <>
struct ClassTraits<CsrGraph> {
  static const ClassSpec& spec();
};

}  // namespace kavrel::py
