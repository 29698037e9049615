#include "utils/binary_io.hpp"

#include <string>
#include <utility>

#include "utils/fault.hpp"
#include "utils/interrupt.hpp"
#include "utils/number_text.hpp"

namespace kavrel {
namespace {

constexpr std::uint8_t kMarker16 = 0xFB;
constexpr std::uint8_t kMarker32 = 0xFC;
constexpr std::uint8_t kMarker64 = 0xFD;

Error ended_early(std::uint64_t missing) {
  std::string message = "input ended early: ";
  append_u64(message, missing);
  message += missing == 1 ? " byte missing" : " bytes missing";
  return Error{std::move(message)};
}

template <class U>
Result<std::uint64_t> widened(Result<U> value) {
  if (!value) return forward_error(value);
  return *value;
}

}  // namespace

void store_varint(std::byte* out, std::uint64_t v) noexcept {
  switch (varint_size(v)) {
    case 1:
      store_le(out, static_cast<std::uint8_t>(v));
      return;
    case 3:
      store_le(out, kMarker16);
      store_le(out + 1, static_cast<std::uint16_t>(v));
      return;
    case 5:
      store_le(out, kMarker32);
      store_le(out + 1, static_cast<std::uint32_t>(v));
      return;
    default:
      store_le(out, kMarker64);
      store_le(out + 1, v);
  }
}

std::byte* ByteWriter::take(std::size_t n) {
  if (n > out_.size() - used_) {
    fault("writing " + std::to_string(n) + " bytes at offset " + std::to_string(used_) +
          " overruns a buffer of " + std::to_string(out_.size()) + " bytes");
  }
  std::byte* at = out_.data() + used_;
  used_ += n;
  return at;
}

template <class Derived>
Result<std::uint64_t> FieldReaderBase<Derived>::read_varint() {
  auto marker = read_le<std::uint8_t>();
  if (!marker) return forward_error(marker);
  switch (*marker) {
    case kMarker16:
      return widened(read_le<std::uint16_t>());
    case kMarker32:
      return widened(read_le<std::uint32_t>());
    case kMarker64:
      return read_le<std::uint64_t>();
    case 0xFE:
    case 0xFF: {
      std::string message = "unknown integer marker byte: ";
      append_hex_byte(message, *marker);
      return fail(std::move(message));
    }
    default:
      return *marker;
  }
}

template <class Derived>
Result<bool> FieldReaderBase<Derived>::read_flag(const char* what) {
  auto byte = read_le<std::uint8_t>();
  if (!byte) return forward_error(byte);
  if (*byte <= 1) return *byte == 1;
  std::string message = "invalid ";
  message += what;
  message += " byte: ";
  append_hex_byte(message, *byte);
  return fail(std::move(message));
}

template <class Derived>
Result<bool> FieldReaderBase<Derived>::read_bool() {
  return read_flag("bool");
}

template <class Derived>
Result<bool> FieldReaderBase<Derived>::read_option_tag() {
  return read_flag("optional tag");
}

template <class Derived>
Result<std::uint64_t> FieldReaderBase<Derived>::read_count(std::size_t min_element_bytes) {
  if (min_element_bytes == 0) fault("an element count needs a minimum element size of 1 or more");
  auto count = read_varint();
  if (!count) return count;
  const std::uint64_t remaining = self().remaining();
  if (*count > remaining / min_element_bytes) {
    std::uint64_t needed;
    if (__builtin_mul_overflow(*count, min_element_bytes, &needed)) needed = UINT64_MAX;
    return fail(ended_early(needed - remaining));
  }
  return count;
}

template class FieldReaderBase<ByteReader>;
template class FieldReaderBase<FileFieldReader>;

Result<const std::byte*> ByteReader::take(std::size_t n) {
  if (n > remaining()) return fail(ended_early(n - remaining()));
  const std::byte* at = in_.data() + used_;
  used_ += n;
  return at;
}

Result<const std::byte*> FileFieldReader::take(std::size_t n) {
  if (n > remaining()) return fail(ended_early(n - remaining()));
  if (used_ >= next_check_) {
    interrupt::check();
    next_check_ = used_ + kLargeIoBufferSize;
  }
  auto at = in_.take(n);
  if (at) used_ += n;
  return at;
}

Result<void> FileFieldReader::rewind() {
  if (auto moved = file_.rewind(); !moved) return moved;
  in_.drop_buffered();
  used_ = 0;
  next_check_ = 0;
  return {};
}

}  // namespace kavrel
