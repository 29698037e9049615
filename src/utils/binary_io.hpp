// Binary fields: little-endian fixed-width values, and variable-length
// unsigned integers, over the buffered file reader and writer or over a
// buffer in memory.
//
// Every binary file of the package stores integers and IEEE floats in
// little-endian byte order whatever the host's order; these helpers are the
// only place that order and the variable-length form are spelled out.
//
// Variable-length form of an unsigned 64-bit v, shortest form written:
//   0 .. 250                  one byte holding v
//   251 .. 2^16 - 1           0xFB, then v as 2 bytes
//   2^16 .. 2^32 - 1          0xFC, then v as 4 bytes
//   2^32 .. 2^64 - 1          0xFD, then v as 8 bytes
// A reader accepts any of the four forms for a value that fits it; a first
// byte of 0xFE or 0xFF is an error.
//
// A bool is one byte, 0 or 1; an optional value is a tag byte (0 absent, 1
// present) followed by the value when present. Readers refuse other bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "utils/buffered_io.hpp"
#include "utils/result.hpp"

namespace kavrel {

template <class T>
concept LeField = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                  std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
                  std::is_same_v<T, float> || std::is_same_v<T, double>;

/// The unsigned integer with the bit pattern of T.
template <LeField T>
using LeBits = std::conditional_t<
    std::is_same_v<T, float>, std::uint32_t,
    std::conditional_t<std::is_same_v<T, double>, std::uint64_t, T>>;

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
  if (auto done = in.read_exact(bytes); !done) return forward_error(done);
  return load_le<T>(bytes);
}

/// Bytes of the shortest variable-length form of v: 1, 3, 5 or 9.
constexpr std::size_t varint_size(std::uint64_t v) noexcept {
  if (v <= 250) return 1;
  if (v <= 0xFFFF) return 3;
  if (v <= 0xFFFFFFFF) return 5;
  return 9;
}

/// Writes into a buffer sized beforehand from sizeof and varint_size; a
/// write past its end is a fault (the size computation is wrong).
class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::byte> out) noexcept : out_(out) {}

  template <LeField T>
  void put_le(T value) {
    store_le(take(sizeof(T)), value);
  }
  /// The shortest variable-length form of v.
  void put_varint(std::uint64_t v);
  /// A bool, or the tag of an optional value (true: present).
  void put_bool(bool v) { put_le(static_cast<std::uint8_t>(v ? 1 : 0)); }

  std::size_t written() const noexcept { return used_; }

 private:
  std::byte* take(std::size_t n);

  std::span<std::byte> out_;
  std::size_t used_ = 0;
};

/// Reads values from the front of a buffer in memory and never past its end.
/// Running out gives "input ended early: N bytes missing", N counting what
/// the value being read still lacks.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::byte> in) noexcept : in_(in) {}

  std::size_t remaining() const noexcept { return in_.size() - used_; }

  template <LeField T>
  Result<T> read_le() {
    auto bytes = take(sizeof(T));
    if (!bytes) return forward_error(bytes);
    return load_le<T>(*bytes);
  }

  /// Any of the four variable-length forms. Error: "unknown integer marker
  /// byte: 0xFE" (or 0xFF).
  Result<std::uint64_t> read_varint();

  /// A bool byte. Error: "invalid bool byte: 0x02" (any byte but 0 and 1).
  Result<bool> read_bool();

  /// The tag byte of an optional value: true when a value follows. Error:
  /// "invalid optional tag byte: 0x02".
  Result<bool> read_option_tag();

  /// An element count in the variable-length form, never trusted beyond the
  /// bytes that remain: when `count` elements of at least `min_element_bytes`
  /// each (1 or more) cannot fit in them, the input ended early, so a caller
  /// may reserve room for `count` elements before reading any.
  Result<std::uint64_t> read_count(std::size_t min_element_bytes);

 private:
  Result<const std::byte*> take(std::size_t n);
  Result<bool> read_flag(const char* what);

  std::span<const std::byte> in_;
  std::size_t used_ = 0;
};

}  // namespace kavrel
