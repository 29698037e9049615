/*
 * Holds FieldReader's slow paths, which the header's inline reads fall back to when a value is not
 * whole in the window. need() refills a file's piece buffer, keeping unconsumed bytes at its
 * front. fail_with() keeps the first error and empties the window, so later reads stop at once.
 * rewind() clears both for another pass.
 */
#include "utils/binary_io.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "utils/fault.hpp"
#include "utils/interrupt.hpp"
#include "utils/number_text.hpp"

namespace kavrel {
namespace {

// missing is what the current value still lacks, so 3 gives "input ended early: 3 bytes missing".
Error ended_early(std::uint64_t missing) {
  std::string message = "input ended early: ";
  append_u64(message, missing);
  message += missing == 1 ? " byte missing" : " bytes missing";
  return Error{std::move(message)};
}

}  // namespace

FieldReader::FieldReader(std::span<const std::byte> in) noexcept
    : pos_(in.data()), end_(in.data() + in.size()), size_(in.size()), memory_(in) {}

FieldReader::FieldReader(File& file, std::uint64_t size)
    : size_(size),
      unread_(size),
      file_(&file),
      // A small file takes no whole piece; every value still fits in the window.
      piece_size_(static_cast<std::size_t>(std::clamp<std::uint64_t>(size, kLongestVarint, kIoPieceSize))) {
  piece_ = std::make_unique_for_overwrite<std::byte[]>(piece_size_);
  pos_ = end_ = piece_.get();
}

void FieldReader::fail_with(Error error) {
  if (!error_) error_ = std::move(error);
  // Nothing more to read: every later read takes the slow path and stops there.
  pos_ = end_;
  unread_ = 0;
}

bool FieldReader::need(std::size_t n) {
  if (error_) return false;
  if (window() >= n) return true;
  // For memory input unread_ is 0, so remaining() equals window() and a buffer's reads stop here.
  // For example, window 2 and need(4) report 2 bytes missing.
  if (remaining() < n) {
    fail_with(ended_early(n - remaining()));
    return false;
  }
  // A file: keep the bytes left at the front of the piece and fill the rest.
  interrupt::check();
  const std::size_t kept = window();
  std::memmove(piece_.get(), pos_, kept);
  pos_ = piece_.get();
  end_ = pos_ + kept;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size_ - kept, unread_));
  std::byte* const fill = piece_.get() + kept;
  std::size_t filled = 0;
  while (filled < wanted) {
    auto got = file_->read_some(std::span(fill + filled, wanted - filled));
    if (!got) {
      fail_with(std::move(got.error()));
      return false;
    }
    // A zero-byte read before `wanted` is filled means the file is shorter than the size it was
    // given.
    if (*got == 0) {
      fail_with(Error{kUnexpectedEnd});
      return false;
    }
    filled += *got;
  }
  end_ += filled;
  unread_ -= filled;
  return true;
}

std::uint64_t FieldReader::varint_slow() {
  if (!need(1)) return 0;
  const auto marker = inline_le<std::uint8_t>(0);
  switch (marker) {
    case kVarintMarker16:
      return need(2) ? inline_le<std::uint16_t>(0) : 0;
    case kVarintMarker32:
      return need(4) ? inline_le<std::uint32_t>(0) : 0;
    case kVarintMarker64:
      return need(8) ? inline_le<std::uint64_t>(0) : 0;
    case 0xFE:
    case 0xFF: {
      std::string message = "unknown integer marker byte: ";
      append_hex_byte(message, marker);
      fail_with(Error{std::move(message)});
      return 0;
    }
    default:
      return marker;
  }
}

bool FieldReader::flag(const char* what) {
  if (!need(1)) return false;
  const auto byte = inline_le<std::uint8_t>(0);
  if (byte <= 1) return byte == 1;
  std::string message = "invalid ";
  message += what;
  message += " byte: ";
  append_hex_byte(message, byte);
  fail_with(Error{std::move(message)});
  return false;
}

std::uint64_t FieldReader::count(std::size_t min_element_bytes) {
  // A size of zero would divide by zero in the test below.
  if (min_element_bytes == 0) fault("an element count needs a minimum element size of 1 or more");
  const std::uint64_t count = varint();
  if (!ok()) return 0;
  const std::uint64_t left = remaining();
  // Compared by division so that count * min_element_bytes cannot overflow. For example, count 10,
  // min 4 and left 30 fail with 10 bytes missing.
  if (count > left / min_element_bytes) {
    std::uint64_t needed;
    if (__builtin_mul_overflow(count, min_element_bytes, &needed)) needed = UINT64_MAX;
    fail_with(ended_early(needed - left));
    return 0;
  }
  return count;
}

Result<void> FieldReader::rewind() {
  // A kept failure would otherwise make every read of the new pass fail.
  error_.reset();
  if (file_ == nullptr) {
    pos_ = memory_.data();
    end_ = pos_ + memory_.size();
    return {};
  }
  // With an empty window and the whole size unread, the next need() reads from the file's start
  // after the seek.
  pos_ = end_ = piece_.get();
  unread_ = size_;
  return file_->rewind();
}

}  // namespace kavrel
