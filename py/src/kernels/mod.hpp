// KernelVariant: the Python enumeration through which callers choose the
// item type and kernel of a search.
#pragma once

#include <cstdint>

#include "py/src/binding/enum.hpp"

namespace kavrel::py {

enum class KernelVariant : std::uint8_t {
  ProteinGlobal = 0,
  ProteinLocal = 1,
  TanimotoBit = 2,
  TanimotoReal = 3,
};

template <>
struct EnumTraits<KernelVariant> {
  static constexpr const char* name = "kavrel.kernels.KernelVariant";
  static constexpr const char* doc = nullptr;
  static constexpr EnumMember members[] = {
      {"ProteinGlobal", 0}, {"ProteinLocal", 1}, {"TanimotoBit", 2}, {"TanimotoReal", 3}};
};

}  // namespace kavrel::py
