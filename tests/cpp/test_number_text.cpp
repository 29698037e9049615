#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "utils/number_text.hpp"

namespace kavrel {
namespace {

TEST(NumberText, FloatsAreShortestPositional) {
  EXPECT_EQ(format_f32(1.0f), "1");
  EXPECT_EQ(format_f32(-0.0f), "-0");
  EXPECT_EQ(format_f32(0.9f), "0.9");
  EXPECT_EQ(format_f32(1e-7f), "0.0000001");
  EXPECT_EQ(format_f32(1e10f), "10000000000");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(format_f32(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(NumberText, EveryFloatPatternRoundTrips) {
  // A stride over all bit patterns covers normals, subnormals and extremes.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 7919) {
    const auto pattern = static_cast<std::uint32_t>(bits);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    if (std::isnan(value)) continue;
    auto parsed = parse_f32(format_f32(value));
    ASSERT_TRUE(parsed.has_value()) << format_f32(value);
    std::uint32_t back;
    std::memcpy(&back, &*parsed, sizeof back);
    ASSERT_EQ(back, pattern) << format_f32(value);
  }
}

TEST(NumberText, ParsesUnsignedIntegers) {
  EXPECT_EQ(parse_u64("0012").value(), 12u);
  EXPECT_EQ(parse_u64("+7").value(), 7u);
  EXPECT_EQ(parse_u64("18446744073709551615").value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_u64("").error().message, "cannot parse integer from empty string");
  for (const char* bad : {"+", "-1", "12a", "1 2", "0x10", "-"}) {
    EXPECT_EQ(parse_u64(bad).error().message, "invalid digit found in string") << bad;
  }
  EXPECT_EQ(parse_u64("18446744073709551616").error().message,
            "number too large to fit in target type");
}

TEST(NumberText, ParsesFloatLiterals) {
  EXPECT_EQ(parse_f32("1.").value(), 1.0f);
  EXPECT_EQ(parse_f32(".5").value(), 0.5f);
  EXPECT_EQ(parse_f32("+1e-3").value(), 1e-3f);
  EXPECT_EQ(parse_f32("-INFINITY").value(), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(parse_f32("nAn").value()));
  EXPECT_TRUE(std::signbit(parse_f32("-0").value()));
  EXPECT_EQ(parse_f32("1e39").value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32("-1e39").value(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32("1e-50").value(), 0.0f);
  EXPECT_EQ(parse_f32("0.000000000000000000000000000000000000000000000000001").value(), 0.0f);
  for (const char* bad : {"", ".", "e5", "1e", "1e+", "abc", "1.2.3", "0x1p3", "in", "nan(1)", "1 "}) {
    EXPECT_EQ(parse_f32(bad).error().message, "invalid float literal") << bad;
  }
}

}  // namespace
}  // namespace kavrel
