// Little-endian fixed-width fields on top of the buffered reader and writer.
//
// Every binary file of the package stores integers and IEEE floats in
// little-endian byte order whatever the host's order; these helpers are the
// only place that order is spelled out.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "utils/buffered_io.hpp"

namespace kavrel {

template <class T>
concept LeField = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint32_t> ||
                  std::is_same_v<T, std::uint64_t> || std::is_same_v<T, float>;

/// The unsigned integer with the bit pattern of T.
template <LeField T>
using LeBits = std::conditional_t<std::is_same_v<T, float>, std::uint32_t, T>;

/// Stores `value` at `out` in little-endian byte order.
template <LeField T>
inline void store_le(std::byte* out, T value) noexcept {
  auto bits = std::bit_cast<LeBits<T>>(value);
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  std::memcpy(out, &bits, sizeof bits);
}

/// Loads a little-endian value from `in`.
template <LeField T>
inline T load_le(const std::byte* in) noexcept {
  LeBits<T> bits;
  std::memcpy(&bits, in, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  return std::bit_cast<T>(bits);
}

template <LeField T>
inline void write_le(BufferedWriter& out, T value) {
  std::byte bytes[sizeof(T)];
  store_le(bytes, value);
  out.write(bytes);
}

template <LeField T>
inline Result<T> read_le(BufferedReader& in) {
  std::byte bytes[sizeof(T)];
  if (auto done = in.read_exact(bytes); !done) return std::unexpected(std::move(done.error()));
  return load_le<T>(bytes);
}

}  // namespace kavrel
