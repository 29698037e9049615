#include "utils/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace kavrel {

namespace {

// Writes the shortest decimal that reads back as `value` in positional
// notation. The shortest digits come from the scientific form: std::to_chars
// in fixed notation would pick, among representations of equal length, the
// one closest to the binary value, which for large integral values means all
// of their exact digits (3.4028235e38 as 340282346638528859811704183484516925440
// instead of 340282350000000000000000000000000000000).
template <class F>
void append_shortest(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  std::array<char, 64> buffer;  // "-d.dddddddddddddddde-308" at most
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  const std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::size_t pos = 0;
  if (sci[pos] == '-') {
    out += '-';
    ++pos;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // value = 0.d1d2d3... x 10^(exponent + 1): the point goes after
  // exponent + 1 digits, padded with zeros on the side that runs short.
  const long point = static_cast<long>(exponent) + 1;
  const auto n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

}  // namespace

void append_f32(std::string& out, float value) { append_shortest(out, value); }

void append_f64(std::string& out, double value) { append_shortest(out, value); }

std::string format_f32(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

void append_u64(std::string& out, std::uint64_t value) {
  std::array<char, 24> buffer;
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

void append_i64(std::string& out, std::int64_t value) {
  std::array<char, 24> buffer;
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_hex_byte(std::string& out, std::uint8_t value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += "0x";
  out += kHex[value >> 4];
  out += kHex[value & 0xF];
}

Result<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("invalid digit found in string");
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  // A bad digit anywhere wins over overflow, so the scan runs to the end.
  if (overflow) return fail("number too large to fit in target type");
  return value;
}

namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal grammar (digits, at most one point, optional exponent).
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0, digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
  }
  return true;
}

// For a literal that f32 cannot represent: true when it is too large (the
// leading digit's decimal position is above the units), false when too small.
bool is_large_literal(std::string_view s) {
  long long leading = 0;  // decimal position of the first non-zero digit
  long long int_digits = 0, frac_zeros = 0;
  bool point = false, found = false;
  std::size_t i = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      point = true;
    } else if (!found && s[i] != '0') {
      found = true;
      leading = point ? -frac_zeros - 1 : 0;
      if (!point) int_digits = 1;
    } else if (found && !point) {
      ++int_digits;
    } else if (!found && point) {
      ++frac_zeros;
    }
  }
  if (!found) return false;
  if (leading == 0) leading = int_digits - 1;
  long long exponent = 0;
  if (i < s.size()) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading + exponent > 0;
}

}  // namespace

Result<float> parse_f32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  float value;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    value = std::numeric_limits<float>::infinity();
  } else if (equals_ignoring_case(text, "nan")) {
    value = std::numeric_limits<float>::quiet_NaN();
  } else if (is_decimal_literal(text)) {
    // from_chars rounds correctly to nearest; out-of-range results are
    // reported as errors, and then become infinity or zero as a plain
    // decimal-to-f32 rounding would make them.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      value = is_large_literal(text) ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
      return fail("invalid float literal");
    }
  } else {
    return fail("invalid float literal");
  }
  return negative ? -value : value;
}

}  // namespace kavrel
