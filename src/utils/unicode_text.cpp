/*
 * Works on UTF-8 that is already known to be valid, decoding code points by hand to trim
 * White_Space from both ends of a view and to quote text as a debug string. decode_at and
 * previous_start check neither bounds nor continuation bytes, so invalid input must be rejected
 * first. Printability is judged by a binary search over the sorted ranges of kNonPrintable.
 */
#include "utils/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace kavrel {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "utils/unicode_nonprintable.inc"

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes the code point starting at text[i] of valid UTF-8.
Decoded decode_at(std::string_view text, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  const std::uint8_t lead = byte(0);
  // The lead byte alone gives the length: below 0xE0 means two bytes, so C3 A9 gives (0x03 << 6) |
  // 0x29 = U+00E9.
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {char32_t((lead & 0x1Fu) << 6 | (byte(1) & 0x3Fu)), 2};
  if (lead < 0xF0) {
    return {char32_t((lead & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu)), 3};
  }
  return {char32_t((lead & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
                   (byte(3) & 0x3Fu)),
          4};
}

// Start of the code point that ends right before text[end] in valid UTF-8.
std::size_t previous_start(std::string_view text, std::size_t end) noexcept {
  // Moves back over continuation bytes (10xxxxxx) and never goes below index 0.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<std::uint8_t>(text[i]) & 0xC0u) == 0x80u) --i;
  return i;
}

bool is_unicode_whitespace(char32_t c) noexcept {
  // 0x09..0x0D covers tab, line feed, vertical tab, form feed and carriage return.
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);  // the common case first
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_printable(char32_t c) noexcept {
  if (c < 0x80) return c >= 0x20 && c != 0x7F;
  // Finds the first range starting above c. c is non-printable only when the range just before it
  // reaches c, so the ranges must be sorted by first.
  const auto* after = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), c,
                                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return after == std::begin(kNonPrintable) || c > std::prev(after)->last;
}

void append_unicode_escape(std::string& out, char32_t c) {
  // Eight characters are enough because a code point has at most six hex digits. to_chars writes
  // them in lowercase without a prefix.
  std::array<char, 8> digits;
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(),
                                 static_cast<std::uint32_t>(c), 16);
  out += "\\u{";
  out.append(digits.data(), end);
  out += '}';
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!is_unicode_whitespace(d.code_point)) break;
    begin += d.length;
  }
  // Step back by whole code points: a multi-byte letter after white space
  // must never be cut in half.
  std::size_t end = text.size();
  while (end > begin) {
    // An ASCII last byte is a whole code point, so the backward scan is skipped.
    const std::size_t start = static_cast<std::uint8_t>(text[end - 1]) < 0x80
                                  ? end - 1
                                  : previous_start(text, end);
    if (!is_unicode_whitespace(decode_at(text, start).code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    // These escapes win over the printability test. '"' and '\\' are printable but must still be
    // escaped.
    switch (d.code_point) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_printable(d.code_point)) {
          // Printable characters are copied as their original bytes, not re-encoded.
          out.append(text.substr(i, d.length));
        } else {
          append_unicode_escape(out, d.code_point);
        }
    }
    i += d.length;
  }
  out += '"';
  return out;
}

}  // namespace kavrel
