// Random bytes from the operating system's entropy source.
#pragma once

#include <cstdint>
#include <span>

namespace kavrel {

/// Fills `words` from the kernel's random source (getrandom), waiting until
/// the source is initialised. Throws std::system_error when the source fails.
void fill_from_entropy(std::span<std::uint32_t> words);

/// 64 bits from the same source.
std::uint64_t entropy_u64();

}  // namespace kavrel
