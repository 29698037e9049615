// Binary fields: little-endian fixed-width values, and variable-length
// unsigned integers, over a file or over a buffer in memory. One reader and
// one writer of the field forms serve both kinds of place (FieldReader,
// FieldWriterBase).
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
#include <memory>
#include <optional>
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

/// The first byte of the 2-, 4- and 8-byte variable-length forms; a first
/// byte below them is the value itself.
inline constexpr std::uint8_t kVarintMarker16 = 0xFB;
inline constexpr std::uint8_t kVarintMarker32 = 0xFC;
inline constexpr std::uint8_t kVarintMarker64 = 0xFD;

/// Bytes of the shortest variable-length form of v: 1, 3, 5 or 9.
constexpr std::size_t varint_size(std::uint64_t v) noexcept {
  if (v < kVarintMarker16) return 1;
  if (v <= 0xFFFF) return 3;
  if (v <= 0xFFFFFFFF) return 5;
  return 9;
}

/// Stores the shortest variable-length form of v at `out`, varint_size(v)
/// bytes.
inline void store_varint(std::byte* out, std::uint64_t v) noexcept {
  if (v < kVarintMarker16) {
    store_le(out, static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFF) {
    store_le(out, kVarintMarker16);
    store_le(out + 1, static_cast<std::uint16_t>(v));
  } else if (v <= 0xFFFFFFFF) {
    store_le(out, kVarintMarker32);
    store_le(out + 1, static_cast<std::uint32_t>(v));
  } else {
    store_le(out, kVarintMarker64);
    store_le(out + 1, v);
  }
}

/// Writes the field forms into a file through a BufferedWriter, whose first
/// failure finish() reports: a record of any size goes out one buffer at a
/// time.
class FieldWriter {
 public:
  explicit FieldWriter(BufferedWriter& out) noexcept : out_(out) {}

  template <LeField T>
  void put_le(T value) {
    store_le(out_.claim(sizeof(T)), value);
  }
  /// The shortest variable-length form of v.
  void put_varint(std::uint64_t v) { store_varint(out_.claim(varint_size(v)), v); }
  /// A bool, or the tag of an optional value (true: present).
  void put_bool(bool v) { put_le(static_cast<std::uint8_t>(v ? 1 : 0)); }

 private:
  BufferedWriter& out_;
};

/// Reads the field forms from the front of a run of bytes: a buffer in
/// memory, or a regular file read a piece (kIoPieceSize) at a time, with the
/// same results and errors for the same bytes. A value that lies whole in
/// the bytes at hand is read inline, with no call; only a value that
/// straddles the end of a piece, or the end of the input, takes one.
///
/// The first failure sticks: ok() turns false, error() says why, and every
/// later read does nothing and gives 0 (false), so a decoder reads on
/// without a check per value and asks ok() where it must. Running out gives
/// "input ended early: N bytes missing", N counting what the value being
/// read still lacks.
class FieldReader {
 public:
  /// The bytes of `in`, which must outlive the reader.
  explicit FieldReader(std::span<const std::byte> in) noexcept;

  /// The first `size` bytes of a regular file, from its start. Asks the
  /// interruption check before every piece it reads; a file found shorter
  /// than `size` gives "failed to fill whole buffer".
  FieldReader(File& file, std::uint64_t size);

  bool ok() const noexcept { return !error_; }
  /// The first failure; only once ok() is false.
  const Error& error() const noexcept { return *error_; }

  /// Any of the four variable-length forms. Error: "unknown integer marker
  /// byte: 0xFE" (or 0xFF).
  std::uint64_t varint() {
    if (window() >= kLongestVarint) {
      const auto marker = load_le<std::uint8_t>(pos_);
      if (marker < kVarintMarker16) {
        pos_ += 1;
        return marker;
      }
      if (marker == kVarintMarker16) return inline_le<std::uint16_t>(1);
      if (marker == kVarintMarker32) return inline_le<std::uint32_t>(1);
      if (marker == kVarintMarker64) return inline_le<std::uint64_t>(1);
    }
    return varint_slow();
  }

  /// A fixed-width little-endian value.
  template <LeField T>
  T le() {
    if (window() >= sizeof(T)) return inline_le<T>(0);
    if (!need(sizeof(T))) return T{};
    return inline_le<T>(0);
  }

  /// A bool byte. Error: "invalid bool byte: 0x02" (any byte but 0 and 1).
  bool boolean() { return flag("bool"); }

  /// The tag byte of an optional value: true when a value follows. Error:
  /// "invalid optional tag byte: 0x02".
  bool option_tag() { return flag("optional tag"); }

  /// An element count in the variable-length form, never trusted beyond the
  /// bytes that remain: when `count` elements of at least `min_element_bytes`
  /// each (1 or more) cannot fit in them, the input ended early, so a caller
  /// may reserve room for `count` elements before reading any.
  std::uint64_t count(std::size_t min_element_bytes);

  /// Bytes not read yet.
  std::uint64_t remaining() const noexcept { return window() + unread_; }
  /// Bytes read since the first one.
  std::uint64_t offset() const noexcept { return size_ - remaining(); }

  /// Back to the first byte, for another pass, with no failure kept.
  /// Errors: the system's text of a failed seek.
  Result<void> rewind();

 private:
  static constexpr std::size_t kLongestVarint = 9;

  std::size_t window() const noexcept { return static_cast<std::size_t>(end_ - pos_); }

  /// The value `skip` bytes on, which lies in the window; consumes both.
  template <LeField T>
  T inline_le(std::size_t skip) noexcept {
    const T value = load_le<T>(pos_ + skip);
    pos_ += skip + sizeof(T);
    return value;
  }

  /// Makes the next n bytes (n at most kLongestVarint) lie in the window,
  /// reading the next piece of a file; false, with the failure kept, when
  /// the input ends first or a read fails.
  bool need(std::size_t n);
  std::uint64_t varint_slow();
  bool flag(const char* what);
  void fail_with(Error error);

  const std::byte* pos_ = nullptr;  // the window: read, not yet consumed
  const std::byte* end_ = nullptr;
  std::uint64_t size_ = 0;    // of the whole input
  std::uint64_t unread_ = 0;  // bytes of the file not read into the window yet
  std::span<const std::byte> memory_;
  File* file_ = nullptr;
  std::unique_ptr<std::byte[]> piece_;  // a file's window lies in it
  std::size_t piece_size_ = 0;
  std::optional<Error> error_;
};

}  // namespace kavrel
