#include "utils/read_fasta.hpp"

#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "utils/file.hpp"
#include "utils/unicode_text.hpp"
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
    std::exception_ptr thrown;  // must not leave resize_and_overwrite's operation
    bool at_end = false;
    content.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
      try {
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
      } catch (...) {
        thrown = std::current_exception();  // an interruption of the read
      }
      return filled;
    });
    if (thrown) std::rethrow_exception(thrown);
    if (failure) return fail(std::move(*failure));
    if (at_end) return content;
    capacity *= 2;
  }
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
    const std::string_view line =
        trim_unicode_whitespace(std::string_view(data + read, end - read));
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
