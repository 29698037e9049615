// The text of the package's two bar styles: the count formatter, the custom
// keys and whole rendered lines at fixed states.
#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "utils/progress/bar_styles.hpp"
#include "utils/progress/render.hpp"

namespace kavrel::progress {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string repeat(const std::string& cell, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += cell;
  return out;
}

TEST(SiNum, ShortensCountsWithOneRoundedDecimal) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1.0k"},
      {1049, "1.0k"},
      {1050, "1.1k"},  // 1.05 is stored slightly above the half
      {1250, "1.2k"},  // an exact half goes to the even neighbour
      {1350, "1.4k"},
      {999'949, "999.9k"},
      {999'950, "1000.0k"},  // thresholds apply to n, not to the rounded value
      {999'999, "1000.0k"},
      {1'000'000, "1.0M"},
      {999'950'000, "1000.0M"},
      {1'000'000'000, "1.0B"},
      {UINT64_MAX, "18446744073.7B"},
  };
  for (const auto& c : cases) EXPECT_EQ(si_num(c.n), c.text) << c.n;
}

TEST(ElapsedFmt, WritesWholeSecondsAsZeroPaddedFields) {
  const struct {
    nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "[00:00:00]"},
      {milliseconds(999), "[00:00:00]"},
      {seconds(65), "[00:01:05]"},
      {seconds(3725), "[01:02:05]"},
      {seconds(3725) + milliseconds(999), "[01:02:05]"},
      {seconds(360'000), "[100:00:00]"},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsed_fmt(c.elapsed), c.text) << c.elapsed.count();
}

TEST(LogEta, EstimatesFromTheLogFactorialWorkModel) {
  const double l1000 = log_factorial(1000);
  const struct {
    std::uint64_t position;
    nanoseconds elapsed;
    double log_total;
    const char* text;
  } cases[] = {
      {0, seconds(10), l1000, "estimating…"},
      {1, seconds(10), l1000, "estimating…"},
      {500, milliseconds(499), l1000, "estimating…"},
      {500, seconds(10), l1000, "13s"},  // f ~ 0.4417, r ~ 12.64 s
      {500, seconds(100), l1000, "2m 06s"},
      {500, milliseconds(94'700), l1000, "1m 60s"},  // r ~ 119.7: minor field rounds up
      {500, seconds(5000), l1000, "1h 45m"},
      {500, milliseconds(5'695'500), l1000, "1h 60m"},
      {1000, seconds(10), l1000, "-"},  // the total is reached
      {1500, seconds(10), l1000, "-"},
      {5, seconds(10), log_factorial(1), "-"},  // L = 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_eta(c.position, c.elapsed, c.log_total), c.text)
        << c.position << " after " << c.elapsed.count() << " ns";
  }
}

TEST(LogFactorial, IsStirlingsApproximationAndZeroBelowTwo) {
  EXPECT_EQ(log_factorial(0), 0.0);
  EXPECT_EQ(log_factorial(1), 0.0);
  // ln(10!) = 15.1044...; Stirling's form is within 0.01 of it.
  EXPECT_NEAR(log_factorial(10), 15.104412573, 0.01);
  EXPECT_NEAR(log_factorial(1000), 5912.128178, 1e-4);
}

// A frame half way through, drawn on tick 3 after 3725 s at 0.01 s per step.
BarState middle_state(std::string_view message) {
  BarState state;
  state.position = 512;
  state.length = 1000;
  state.elapsed = seconds(3725);
  state.seconds_per_step = 0.01;
  state.tick = 3;
  state.message = message;
  return state;
}

// 512 of 1000 fills 20.48 of 40 cells: 20 filled, the head, 19 empty.
const std::string kHalfBar = repeat("━", 21) + repeat("─", 19);

TEST(StyleRendering, LinearLineAtAFixedState) {
  const BarState state = middle_state("Computing edges");
  EXPECT_EQ(render(linear_style(1000), state, false),
            "⠙ Computing edges " + kHalfBar + " 512/1.0k ETA 4s [01:02:05]");
  EXPECT_EQ(render(linear_style(1000), state, true),
            "\x1b[32m⠙\x1b[0m Computing edges \x1b[36m" + repeat("━", 21) + "\x1b[0m\x1b[2;37m" +
                repeat("─", 19) + "\x1b[0m 512/1.0k ETA 4s \x1b[2;37m[01:02:05]\x1b[0m");
}

TEST(StyleRendering, LogfactoLineAtAFixedState) {
  EXPECT_EQ(render(logfacto_style(1000), middle_state("Building index"), false),
            "⠙ Building index " + kHalfBar + " 512/1000 ETA 1h 15m [01:02:05]");
}

TEST(StyleRendering, FinishedLinesShowABlankSpinnerAndAFullBar) {
  BarState state = middle_state("Searching");
  state.position = state.length;
  state.finished = true;
  const std::string full = repeat("━", 40);
  EXPECT_EQ(render(linear_style(1000), state, false),
            "  Searching " + full + " 1.0k/1.0k ETA 0s [01:02:05]");
  EXPECT_EQ(render(logfacto_style(1000), state, false),
            "  Searching " + full + " 1000/1000 ETA - [01:02:05]");

  // A bar of total 0 (one item, no pairs) is complete from the start.
  state.position = state.length = 0;
  EXPECT_EQ(render(linear_style(0), state, false),
            "  Searching " + full + " 0/0 ETA 0s [01:02:05]");
}

TEST(StyleRendering, LengthKeyKeepsTheTotalCapturedAtCreation) {
  BarState state = middle_state("Computing kNN");
  state.length = 2000;  // the bar's own length changed later; si_len does not follow
  EXPECT_EQ(render(linear_style(1000), state, false),
            "⠙ Computing kNN " + repeat("━", 11) + repeat("─", 29) + " 512/1.0k ETA 14s [01:02:05]");
}

}  // namespace
}  // namespace kavrel::progress
