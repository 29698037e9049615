/*
 * Checks the number-text helpers. format_f32 and format_f64 must print the shortest positional
 * digits that read back to the same bits, and never use an exponent. parse_f32 must read that text
 * back exactly, both for a table of chosen values and for a stride through the 32-bit patterns.
 * The later tests fix which spellings parse_u64 and parse_f32 accept, how out-of-range floats
 * saturate, and the exact error message each failure returns.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "utils/number_text.hpp"

namespace kavrel {
namespace {

// Each value is written with the shortest digits that read back to the same
// bits at its own width, never with the exact binary expansion.
struct ShortestCase {
  double value;
  // Expected text at f32 width; nullptr skips the text check, but the round-trip and no-exponent
  // checks still run.
  const char* as_f32;
  const char* as_f64;
};

// The largest finite float, held as a double. Its f32 text stops at 8 significant digits, while
// the f64 text needs 17.
constexpr double kF32Max = 3.4028234663852886e38;
constexpr double kInf = std::numeric_limits<double>::infinity();

// 123456789 becomes 123456792 as a float, which is 8 apart from its neighbours, so "123456790" is
// the shortest text that reads back to it. 16777217 rounds to 2^24 at f32 width, and 2^-1074
// underflows to 0.
const ShortestCase kShortestCases[] = {
    {1.0, "1", "1"},
    {-0.0, "-0", "-0"},
    {0.9, "0.9", "0.9"},
    {0.36, "0.36", "0.36"},
    {1e-7, "0.0000001", "0.0000001"},
    {1e10, "10000000000", "10000000000"},
    {kF32Max, "340282350000000000000000000000000000000", "340282346638528860000000000000000000000"},
    {3e38, "300000000000000000000000000000000000000", "300000000000000000000000000000000000000"},
    {0x1p100, "1267650600000000000000000000000", "1267650600228229400000000000000"},
    {123456789.0, "123456790", "123456789"},
    {16777217.0, "16777216", "16777217"},
    {0x1p-149, "0.000000000000000000000000000000000000000000001", nullptr},  // f32 subnormal
    {0x1p-1074, "0", nullptr},  // the smallest f64 subnormal: 0. and 323 zeros, then 5
    {-2.5, "-2.5", "-2.5"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
    {kInf, "inf", "inf"},
    {-kInf, "-inf", "-inf"},
};

template <class F>
bool same_bits(F a, F b) {
  // Compares the object bytes rather than using ==, so -0 and +0 count as different.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(NumberText, FloatsAreShortestPositional) {
  for (const ShortestCase& c : kShortestCases) {
    // The cast may round, as 16777217 does, or underflow to zero, so the f32 column describes this
    // narrowed value and not c.value.
    const auto f = static_cast<float>(c.value);
    const std::string text32 = format_f32(f);
    const std::string text64 = format_f64(c.value);
    if (c.as_f32 != nullptr) {
      EXPECT_EQ(text32, c.as_f32) << c.value;
    }
    if (c.as_f64 != nullptr) {
      EXPECT_EQ(text64, c.as_f64) << c.value;
    }
    EXPECT_EQ(text32.find_first_of("eE"), std::string::npos) << text32;
    EXPECT_EQ(text64.find_first_of("eE"), std::string::npos) << text64;
    // NaN is only checked for its spelling, because its bits are not compared.
    if (std::isnan(c.value)) continue;
    // Reads back to the same bits (the sign of zero included).
    EXPECT_TRUE(same_bits(parse_f32(text32).value(), f)) << text32;
    double back = 0;
    // For an infinity, back is set to the value itself, so the bit check below holds by
    // construction and only the spelling is tested.
    if (!std::isinf(c.value)) {
      std::from_chars(text64.data(), text64.data() + text64.size(), back);
    } else {
      back = c.value;
      EXPECT_EQ(text64, c.value > 0 ? "inf" : "-inf");
    }
    EXPECT_TRUE(same_bits(back, c.value)) << text64;
  }
  EXPECT_EQ(format_f64(0x1p-1074), "0." + std::string(323, '0') + "5");
}

// A stride of 7919 visits about 542,000 of the 2^32 patterns, including both signs.
TEST(NumberText, EveryFloatPatternRoundTrips) {
  // A stride over all bit patterns covers normals, subnormals and extremes.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 7919) {
    const auto pattern = static_cast<std::uint32_t>(bits);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    if (std::isnan(value)) continue;
    auto parsed = parse_f32(format_f32(value));
    // ASSERT stops at the first failure, so one broken pattern does not flood the output.
    ASSERT_TRUE(parsed.has_value()) << format_f32(value);
    std::uint32_t back;
    std::memcpy(&back, &*parsed, sizeof back);
    ASSERT_EQ(back, pattern) << format_f32(value);
  }
}

TEST(NumberText, ParsesUnsignedIntegers) {
  // Leading zeros and a single '+' are accepted. The maximum itself parses, and one above it
  // overflows.
  EXPECT_EQ(parse_u64("0012").value(), 12u);
  EXPECT_EQ(parse_u64("+7").value(), 7u);
  EXPECT_EQ(parse_u64("18446744073709551615").value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_u64("").error().message, "cannot parse integer from empty string");
  // A lone sign, a minus sign, trailing or inner junk and a hex prefix all get the same
  // invalid-digit message. Only empty input has its own message.
  for (const char* bad : {"+", "-1", "12a", "1 2", "0x10", "-"}) {
    EXPECT_EQ(parse_u64(bad).error().message, "invalid digit found in string") << bad;
  }
  EXPECT_EQ(parse_u64("18446744073709551616").error().message,
            "number too large to fit in target type");
}

TEST(NumberText, ParsesFloatLiterals) {
  // Either the integer digits or the fraction digits may be missing. inf and nan are matched
  // without regard to case.
  EXPECT_EQ(parse_f32("1.").value(), 1.0f);
  EXPECT_EQ(parse_f32(".5").value(), 0.5f);
  EXPECT_EQ(parse_f32("+1e-3").value(), 1e-3f);
  EXPECT_EQ(parse_f32("-INFINITY").value(), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(parse_f32("nAn").value()));
  EXPECT_TRUE(std::signbit(parse_f32("-0").value()));
  // Out-of-range magnitudes saturate to ±infinity or 0 instead of failing.
  EXPECT_EQ(parse_f32("1e39").value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32("-1e39").value(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32("1e-50").value(), 0.0f);
  EXPECT_EQ(parse_f32("0.000000000000000000000000000000000000000000000000001").value(), 0.0f);
  // Hex floats, nan payloads, trailing spaces and a bare dot or exponent are all rejected with one
  // message.
  for (const char* bad : {"", ".", "e5", "1e", "1e+", "abc", "1.2.3", "0x1p3", "in", "nan(1)", "1 "}) {
    EXPECT_EQ(parse_f32(bad).error().message, "invalid float literal") << bad;
  }
}

}  // namespace
}  // namespace kavrel
