// How much memory the machine has, for sizing optional tables.
#pragma once

#include <cstdint>

namespace kavrel {

/// Bytes of physical memory, or 0 when the system does not say.
std::uint64_t physical_memory_bytes() noexcept;

}  // namespace kavrel
