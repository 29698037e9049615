// Fuzz target: the FASTA reader.
//
// Properties, checked against a reference written here from the line rules
// alone (it decodes the whole text to code points first, so it cannot cut
// one in half):
//   - the file is refused with "stream did not contain valid UTF-8" exactly
//     when it is not valid UTF-8;
//   - every header and sequence read is valid UTF-8 and holds no line feed;
//     a sequence neither starts nor ends with white space, and a header
//     does not end with it;
//   - the records equal the reference's, in order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"
#include "utils/read_fasta.hpp"

namespace {

using namespace kavrel;
using fuzz::require;

// Code points of well-formed UTF-8, or nothing: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
std::optional<std::u32string> decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned lead = byte(i);
    int extra;
    char32_t c;
    if (lead < 0x80) {
      extra = 0, c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (s.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;  // truncated
    for (int k = 1; k <= extra; ++k) {
      const unsigned next = byte(i + static_cast<std::size_t>(k));
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = c << 6 | (next & 0x3F);
    }
    const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < smallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  constexpr std::u32string_view kWhiteSpace =
      U"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      U"\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  return kWhiteSpace.find(c) != std::u32string_view::npos;
}

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

struct Record {
  std::string header;
  std::string sequence;
  friend bool operator==(const Record&, const Record&) = default;
};

std::vector<Record> reference_records(std::u32string text) {
  if (text.starts_with(U'\uFEFF')) text.erase(0, 1);  // one byte-order mark
  std::vector<Record> records;
  std::u32string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find(U'\n');
    const std::u32string_view line = trim(rest.substr(0, end));
    rest = end == std::u32string_view::npos ? std::u32string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    if (line.front() == U'>') {
      records.push_back({encode_utf8(line.substr(1)), ""});
    } else if (!records.empty()) {
      records.back().sequence += encode_utf8(line);
    }
  }
  return records;
}

bool ends_in_white_space(std::string_view s) {
  const auto decoded = decode_utf8(s);
  return decoded && !decoded->empty() && is_white_space(decoded->back());
}

bool starts_with_white_space(std::string_view s) {
  const auto decoded = decode_utf8(s);
  return decoded && !decoded->empty() && is_white_space(decoded->front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile input;
  input.assign(std::span(data, size));
  const Result<FastaRecords> read = read_fasta(input.path());
  const auto text = decode_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

  require(read.has_value() == text.has_value(), "refused exactly when not valid UTF-8");
  if (!read) {
    require(read.error().message == "stream did not contain valid UTF-8", "the UTF-8 error text");
    return 0;
  }
  std::vector<Record> got;
  for (std::size_t i = 0; i < read->size(); ++i) {
    const FastaRecordView r = (*read)[i];
    require(decode_utf8(r.header).has_value(), "header is valid UTF-8");
    require(decode_utf8(r.sequence).has_value(), "sequence is valid UTF-8");
    require(r.header.find('\n') == std::string_view::npos, "header holds no line feed");
    require(r.sequence.find('\n') == std::string_view::npos, "sequence holds no line feed");
    require(!ends_in_white_space(r.header), "header does not end in white space");
    require(!starts_with_white_space(r.sequence) && !ends_in_white_space(r.sequence),
            "sequence is trimmed at both ends");
    got.push_back({std::string(r.header), std::string(r.sequence)});
  }
  require(got == reference_records(*text), "records follow the line rules");
  return 0;
}
