// Python classes TanimotoBit and TanimotoReal (module kavrel.kernels.molecules).
#pragma once

#include "kernels/molecules/tanimoto.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/kernels/variant.hpp"

namespace kavrel::py {

/// Two Python classes share the core kernel; each accepts one item type.
struct TanimotoBitObject {
  static constexpr KernelVariant variant = KernelVariant::TanimotoBit;
  using Item = BitFingerprint;
  Tanimoto kernel;
};
struct TanimotoRealObject {
  static constexpr KernelVariant variant = KernelVariant::TanimotoReal;
  using Item = RealFingerprint;
  Tanimoto kernel;
};

template <>
struct ClassTraits<TanimotoBitObject> {
  static constexpr const char* name = "kavrel.kernels.molecules.TanimotoBit";
  static const ClassSpec& spec();
};
template <>
struct ClassTraits<TanimotoRealObject> {
  static constexpr const char* name = "kavrel.kernels.molecules.TanimotoReal";
  static const ClassSpec& spec();
};

}  // namespace kavrel::py
