// KernelVariant: the item type and kernel a search uses, as callers choose
// them. Kept apart from its Python traits and the dispatch (kernels/mod.hpp)
// so that each kernel class can name the variant it stands for.
#pragma once

#include <cstdint>

#include "utils/enum_list.hpp"

namespace kavrel::py {

#define KAVREL_KERNEL_VARIANTS(X) \
  X(ProteinGlobal, 0) X(ProteinLocal, 1) X(TanimotoBit, 2) X(TanimotoReal, 3)
enum class KernelVariant : std::uint8_t { KAVREL_KERNEL_VARIANTS(KAVREL_ENUMERATOR) };

}  // namespace kavrel::py
