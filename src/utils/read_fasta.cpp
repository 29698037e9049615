#include "utils/read_fasta.hpp"

#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "utils/file.hpp"
#include "utils/utf8.hpp"

namespace kavrel {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The whole content of the file. A regular file's size sizes the buffer
// (one spare byte, so that end of file is seen without growing it); the
// loop still reads to end of file, doubling the buffer when it fills, so a
// file that grows or reports no size is read whole. The buffer is never
// zero-filled first.
Result<std::string> read_whole_file(const std::string& path) {
  Result<File> file = File::open_read(path);
  if (!file) return forward_error(file);
  std::string content;
  std::size_t filled = 0;
  std::size_t capacity = static_cast<std::size_t>(file->regular_size().value_or(0)) + 1;
  for (;;) {
    std::optional<Error> failure;
    bool at_end = false;
    content.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
      while (filled < size) {
        const Result<std::size_t> got =
            file->read_some(std::as_writable_bytes(std::span(data + filled, size - filled)));
        if (!got) {
          failure = got.error();
          break;
        }
        if (*got == 0) {
          at_end = true;
          break;
        }
        filled += *got;
      }
      return filled;
    });
    if (failure) return fail(std::move(*failure));
    if (at_end) return content;
    capacity *= 2;
  }
}

// Byte length of the White_Space code point at the start of `s`, or 0. Only
// the listed code points count; `s` is valid UTF-8.
std::size_t space_prefix(std::string_view s) noexcept {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (s.size() < 3) return 0;
  if (c == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;  // U+1680
  if (c == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;  // U+3000
  if (c != 0xE2) return 0;
  if (b(1) == 0x80) {
    const unsigned char d = b(2);  // U+2000-U+200A, U+2028, U+2029, U+202F
    return (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) ? 3 : 0;
  }
  return (b(1) == 0x81 && b(2) == 0x9F) ? 3 : 0;  // U+205F
}

// Byte length of the White_Space code point at the end of `s`, or 0. In
// valid UTF-8 a lead byte two or three from the end starts the last code
// point, so looking back at fixed distances is unambiguous.
std::size_t space_suffix(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const unsigned char last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return space_prefix(s.substr(s.size() - 1));
  if (s.size() >= 2 && static_cast<unsigned char>(s[s.size() - 2]) == 0xC2) {
    return space_prefix(s.substr(s.size() - 2));
  }
  if (s.size() >= 3) return space_prefix(s.substr(s.size() - 3));
  return 0;
}

std::string_view trim(std::string_view s) noexcept {
  while (const std::size_t n = space_prefix(s)) s.remove_prefix(n);
  while (const std::size_t n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

FastaRecords parse_fasta(std::string text) {
  FastaRecords records;
  char* const data = text.data();
  const std::size_t size = text.size();
  // U+FEFF is not white space, so a byte-order mark left in place would hide
  // the '>' of the first header and silently drop the first record.
  std::size_t read = std::string_view(text).starts_with(kUtf8ByteOrderMark)
                         ? kUtf8ByteOrderMark.size()
                         : 0;
  // Kept bytes move down to `write`. Every kept byte is a byte already
  // read, so `write` never passes `read` and nothing unread is overwritten.
  std::size_t write = 0;
  const auto keep = [&](std::string_view part) {
    std::memmove(data + write, part.data(), part.size());
    write += part.size();
  };
  while (read < size) {
    const void* newline = std::memchr(data + read, '\n', size - read);
    const std::size_t end =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - data) : size;
    // A "\r" before the "\n" is white space, so trimming removes it.
    const std::string_view line = trim(std::string_view(data + read, end - read));
    read = end + 1;
    if (line.empty()) continue;
    if (line.front() == '>') {
      records.starts_.push_back(write);
      keep(line.substr(1));
      records.header_ends_.push_back(write);
    } else if (!records.header_ends_.empty()) {
      keep(line);
    }
  }
  records.starts_.push_back(write);
  text.resize(write);
  records.text_ = std::move(text);
  return records;
}

Result<FastaRecords> read_fasta(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(kNulInPath);
  Result<std::string> text = read_whole_file(std::string(path));
  if (!text) return forward_error(text);
  if (!is_valid_utf8(*text)) return fail(kInvalidUtf8);
  return parse_fasta(std::move(*text));
}

}  // namespace kavrel
