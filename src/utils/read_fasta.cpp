#include "utils/read_fasta.hpp"

#include <cstring>
#include <utility>

#include "utils/file.hpp"
#include "utils/unicode_text.hpp"
#include "utils/utf8.hpp"

namespace kavrel {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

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
