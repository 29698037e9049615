// 64 random bits from the operating system's entropy source.
#pragma once

#include <cstdint>

namespace kavrel {

/// Reads the kernel's random source (getrandom); faults if it fails.
std::uint64_t os_entropy_u64();

}  // namespace kavrel
