#include "utils/read_fasta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/os_error.hpp"
#include "utils/utf8.hpp"

namespace kavrel {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Owns an open file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// The whole content of the file, read with as few system calls as its size
// allows (the size from fstat is only a hint: the loop reads to end of file).
Result<std::string> read_whole_file(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));

  std::string content;
  const std::size_t hint = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  content.resize(hint + 1);  // one spare byte, so that end of file is seen without a resize
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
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

std::vector<FastaRecord> parse_fasta(std::string_view text) {
  // U+FEFF is not white space, so a byte-order mark left in place would hide
  // the '>' of the first header and silently drop the first record.
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  std::vector<FastaRecord> records;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    // A "\r" before the "\n" is white space, so trimming removes it.
    const std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.front() == '>') {
      records.push_back({std::string(line.substr(1)), std::string()});
    } else if (!records.empty()) {
      records.back().sequence.append(line);
    }
  }
  return records;
}

Result<std::vector<FastaRecord>> read_fasta(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(kNulInPath);
  Result<std::string> text = read_whole_file(std::string(path));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!is_valid_utf8(*text)) return fail(kInvalidUtf8);
  return parse_fasta(*text);
}

}  // namespace kavrel
