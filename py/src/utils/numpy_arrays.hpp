// One-dimensional NumPy arrays that own a copy of core data, made through
// NumPy's C API (the array gets its own buffer; no per-element Python work).
#pragma once

#include <cstdint>
#include <span>

#include "py/src/binding/ref.hpp"

namespace kavrel::py {

/// Faults with "Failed to access NumPy array API capsule" when NumPy's C
/// interface cannot be loaded.
/// Element i is bit i of `words` (bit i % 64 of word i / 64), for i < n.
Ref new_bool_array(std::span<const std::uint64_t> words, std::size_t n);
Ref new_f32_array(std::span<const float> values);

}  // namespace kavrel::py
