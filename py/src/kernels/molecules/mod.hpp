// Python classes TanimotoBit and TanimotoReal (module kavrel.kernels.molecules).
#pragma once

#include "kernels/molecules/tanimoto.hpp"
#include "py/src/binding/types.hpp"

namespace kavrel::py {

/// Two Python classes share the core kernel; each accepts one item type.
struct TanimotoBitObject {
  using Item = BitFingerprint;
  Tanimoto kernel;
};
struct TanimotoRealObject {
  using Item = RealFingerprint;
  Tanimoto kernel;
};

template <>
struct ClassTraits<TanimotoBitObject> {
  static const ClassSpec& spec();
};
template <>
struct ClassTraits<TanimotoRealObject> {
  static const ClassSpec& spec();
};

}  // namespace kavrel::py
