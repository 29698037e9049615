// Binary fields: little-endian fixed-width values, and variable-length
// unsigned integers, over the buffered file reader and writer or over a
// buffer in memory. One reader and one writer of the field forms serve both
// kinds of place (FieldReaderBase, FieldWriterBase).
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

/// Stores the shortest variable-length form of v at `out`, varint_size(v)
/// bytes.
void store_varint(std::byte* out, std::uint64_t v) noexcept;

/// The field forms over a place to put bytes: Derived::take(n) gives room
/// for the next n bytes.
template <class Derived>
class FieldWriterBase {
 public:
  template <LeField T>
  void put_le(T value) {
    store_le(self().take(sizeof(T)), value);
  }
  /// The shortest variable-length form of v.
  void put_varint(std::uint64_t v) { store_varint(self().take(varint_size(v)), v); }
  /// A bool, or the tag of an optional value (true: present).
  void put_bool(bool v) { put_le(static_cast<std::uint8_t>(v ? 1 : 0)); }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

/// Writes into a buffer sized beforehand from sizeof and varint_size; a
/// write past its end is a fault (the size computation is wrong).
class ByteWriter : public FieldWriterBase<ByteWriter> {
 public:
  explicit ByteWriter(std::span<std::byte> out) noexcept : out_(out) {}

  std::size_t written() const noexcept { return used_; }

 private:
  friend class FieldWriterBase<ByteWriter>;
  std::byte* take(std::size_t n);

  std::span<std::byte> out_;
  std::size_t used_ = 0;
};

/// Writes into a file through a BufferedWriter, whose first failure
/// finish() reports: a record of any size goes out one buffer at a time.
class FileFieldWriter : public FieldWriterBase<FileFieldWriter> {
 public:
  explicit FileFieldWriter(BufferedWriter& out) noexcept : out_(out) {}

 private:
  friend class FieldWriterBase<FileFieldWriter>;
  std::byte* take(std::size_t n) { return out_.claim(n); }

  BufferedWriter& out_;
};

/// The field forms over a source of bytes: Derived::take(n) consumes the
/// next n bytes, and Derived::remaining() counts the bytes left. Running
/// out gives "input ended early: N bytes missing", N counting what the
/// value being read still lacks.
template <class Derived>
class FieldReaderBase {
 public:
  template <LeField T>
  Result<T> read_le() {
    auto bytes = self().take(sizeof(T));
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
  Derived& self() { return static_cast<Derived&>(*this); }
  Result<bool> read_flag(const char* what);
};

/// Reads values from the front of a buffer in memory and never past its end.
class ByteReader : public FieldReaderBase<ByteReader> {
 public:
  explicit ByteReader(std::span<const std::byte> in) noexcept : in_(in) {}

  std::size_t remaining() const noexcept { return in_.size() - used_; }
  /// Bytes read since the first one.
  std::size_t offset() const noexcept { return used_; }

  /// Back to the first byte (never fails; the result matches
  /// FileFieldReader's, so that code can take either reader).
  Result<void> rewind() noexcept {
    used_ = 0;
    return {};
  }

 private:
  friend class FieldReaderBase<ByteReader>;
  Result<const std::byte*> take(std::size_t n);

  std::span<const std::byte> in_;
  std::size_t used_ = 0;
};

/// Reads values from a regular file of `size` bytes in pieces, with the
/// results and errors ByteReader gives on the same bytes (the bytes that
/// remain are the size less those read; a file found shorter than its size
/// gives "failed to fill whole buffer"). Asks the interruption check before
/// every piece it reads.
class FileFieldReader : public FieldReaderBase<FileFieldReader> {
 public:
  FileFieldReader(File& file, std::uint64_t size) : file_(file), in_(file, kLargeIoBufferSize), size_(size) {}

  std::uint64_t remaining() const noexcept { return size_ - used_; }
  /// Bytes read since the first one.
  std::uint64_t offset() const noexcept { return used_; }

  /// Back to the first byte of the file.
  Result<void> rewind();

 private:
  friend class FieldReaderBase<FileFieldReader>;
  Result<const std::byte*> take(std::size_t n);

  File& file_;
  BufferedReader in_;
  std::uint64_t size_;
  std::uint64_t used_ = 0;
  std::uint64_t next_check_ = 0;  // bytes read when the interruption check is next asked
};

}  // namespace kavrel
