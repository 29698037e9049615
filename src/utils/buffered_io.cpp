/*
 * Reads and writes a File through a byte buffer. The reader keeps pos_ to end_ as the unread part
 * of buffer_. refill replaces it with one read_some, and read_exact and read_line drain it,
 * refilling when it is empty. The writer gathers bytes in buffer_ and sends them through
 * write_all. It keeps the first error in error_, after which flushing and slow writes do nothing,
 * and finish reports that error.
 */
#include "utils/buffered_io.hpp"

#include <algorithm>

namespace kavrel {

Result<bool> BufferedReader::refill() {
  auto got = file_.read_some(buffer_);
  if (!got) return forward_error(got);
  pos_ = 0;
  end_ = *got;
  // A read of zero bytes means end of file, so an empty window gives false.
  return end_ != 0;
}

Result<void> BufferedReader::read_exact(std::span<std::byte> out) {
  while (!out.empty()) {
    if (pos_ == end_) {
      if (out.size() >= buffer_.size()) {
        // Nothing buffered and a large request: read straight into `out`.
        auto got = file_.read_some(out);
        if (!got) return forward_error(got);
        if (*got == 0) return fail(kUnexpectedEnd);
        out = out.subspan(*got);
        continue;
      }
      auto more = refill();
      if (!more) return forward_error(more);
      if (!*more) return fail(kUnexpectedEnd);
    }
    // Copies at most what out still needs. For example, with 100 bytes wanted and 30 buffered, it
    // copies 30 and the loop refills.
    const std::size_t n = std::min(out.size(), end_ - pos_);
    std::memcpy(out.data(), buffer_.data() + pos_, n);
    pos_ += n;
    out = out.subspan(n);
  }
  return {};
}

namespace {

std::string_view strip_line_end(std::string_view line) {
  line.remove_suffix(1);  // the "\n"
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

Result<std::optional<std::string_view>> BufferedReader::read_line(std::string& spill) {
  spill.clear();
  while (true) {
    if (pos_ == end_) {
      auto more = refill();
      if (!more) return forward_error(more);
      if (!*more) {
        if (spill.empty()) return std::optional<std::string_view>();
        return std::optional<std::string_view>(spill);
      }
    }
    const char* start = reinterpret_cast<const char*>(buffer_.data()) + pos_;
    const std::size_t available = end_ - pos_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    if (newline == nullptr) {
      spill.append(start, available);
      pos_ = end_;
      continue;
    }
    const auto length = static_cast<std::size_t>(newline - start) + 1;
    pos_ += length;
    // A line that lies wholly in the buffer is returned as a view into it, with no copy. A line
    // that crossed a refill is joined in spill.
    if (spill.empty()) return std::optional(strip_line_end(std::string_view(start, length)));
    spill.append(start, length);
    return std::optional(strip_line_end(spill));
  }
}

void BufferedWriter::flush_buffer() {
  if (used_ == 0 || error_) return;
  auto written = file_.write_all(std::span(buffer_.data(), used_));
  // Reset even on failure, so the bytes that failed are dropped.
  used_ = 0;
  if (!written) error_ = std::move(written.error());
}

void BufferedWriter::write_slow(std::span<const std::byte> data) {
  if (error_) return;
  flush_buffer();
  if (error_) return;
  if (data.size() >= buffer_.size()) {
    auto written = file_.write_all(data);
    if (!written) error_ = std::move(written.error());
    return;
  }
  std::memcpy(buffer_.data(), data.data(), data.size());
  used_ = data.size();
}

Result<void> BufferedWriter::finish() {
  flush_buffer();
  if (error_) return fail(*error_);
  return {};
}

}  // namespace kavrel
