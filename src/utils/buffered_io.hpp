// Buffered reading and writing over a File, 8192 bytes at a time unless the
// maker asks for larger pieces.
//
// Both classes borrow the File, which must outlive them. The writer keeps
// the first failure and drops every later write, so a long run of small
// writes needs no check per call: `finish()` flushes and reports it.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/file.hpp"
#include "utils/result.hpp"

namespace kavrel {

inline constexpr std::size_t kIoBufferSize = 8192;
inline constexpr const char* kUnexpectedEnd = "failed to fill whole buffer";

class BufferedReader {
 public:
  explicit BufferedReader(File& file, std::size_t capacity = kIoBufferSize)
      : file_(file), buffer_(capacity) {}

  /// Fills `out` completely; a file that ends first gives "failed to fill
  /// whole buffer". Large reads bypass the buffer once it is drained.
  Result<void> read_exact(std::span<std::byte> out);

  /// Reads the next line without its "\n" (and without a "\r" right before
  /// that "\n"); the last line needs no "\n". Empty at end of file. The view
  /// points into the reader's buffer or into `spill` and stays valid until
  /// the next call; `spill` is reused so steady reading allocates nothing.
  Result<std::optional<std::string_view>> read_line(std::string& spill);

 private:
  Result<bool> refill();  // false at end of file

  File& file_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::vector<std::byte> buffer_;
};

class BufferedWriter {
 public:
  explicit BufferedWriter(File& file, std::size_t capacity = kIoBufferSize)
      : file_(file), buffer_(capacity) {}

  void write(std::span<const std::byte> data) {
    if (data.empty()) return;  // an empty span may carry a null pointer
    if (data.size() <= buffer_.size() - used_) {
      std::memcpy(buffer_.data() + used_, data.data(), data.size());
      used_ += data.size();
    } else {
      write_slow(data);
    }
  }
  void write(std::string_view text) { write(std::as_bytes(std::span(text.data(), text.size()))); }

  /// Room for the next `n` bytes (n at most the capacity) in the buffer,
  /// for the caller to fill in place before its next call.
  std::byte* claim(std::size_t n) {
    if (n > buffer_.size() - used_) {
      flush_buffer();
      used_ = 0;  // after a failure the buffer is dropped, as every later write is
    }
    std::byte* at = buffer_.data() + used_;
    used_ += n;
    return at;
  }

  /// False once a write has failed; later writes are dropped.
  bool ok() const noexcept { return !error_; }

  /// Flushes the buffer and returns the first failure, if any.
  Result<void> finish();

 private:
  void write_slow(std::span<const std::byte> data);
  void flush_buffer();

  File& file_;
  std::size_t used_ = 0;
  std::optional<Error> error_;
  std::vector<std::byte> buffer_;
};

}  // namespace kavrel
