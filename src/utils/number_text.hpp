// The project's one way to write and read numbers as text.
//
// Floats are written as the shortest decimal that reads back as the same
// value, in positional notation without exponent ("1", "-0", "0.0000001"),
// with "NaN", "inf" and "-inf" for the special values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace kavrel {

/// Shortest round-trip digits at the value's own width (f32 or f64).
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);
std::string format_f32(float value);
std::string format_f64(double value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);
/// "true" or "false", as the text forms of records write flags.
void append_bool(std::string& out, bool value);
/// "0x" and two upper-case hexadecimal digits ("0x0A"), for format bytes in messages.
void append_hex_byte(std::string& out, std::uint8_t value);

/// Unsigned decimal: an optional "+", then one or more ASCII digits, nothing
/// else; leading zeros allowed. Errors: "cannot parse integer from empty
/// string", "invalid digit found in string", "number too large to fit in
/// target type".
Result<std::uint64_t> parse_u64(std::string_view text);

/// Decimal float rounded to the nearest f32: an optional sign, then "inf",
/// "infinity" or "nan" in any letter case, or digits with at most one
/// decimal point (at least one digit) and an optional exponent. Error:
/// "invalid float literal".
Result<float> parse_f32(std::string_view text);

}  // namespace kavrel
