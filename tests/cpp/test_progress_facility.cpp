// The drawing facility's own pieces: templates and styles, the bar cells,
// the remaining-time estimate and fitting a line to the terminal.
#include <chrono>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "utils/progress/rate_estimator.hpp"
#include "utils/progress/render.hpp"
#include "utils/progress/style.hpp"
#include "utils/progress/terminal.hpp"

namespace kavrel::progress {
namespace {

using std::chrono::seconds;

// Returns a default Style when parsing fails, after recording the failure, so the caller can keep
// going.
Style parse(std::string_view text) {
  auto style = Style::from_template(text);
  EXPECT_TRUE(style.has_value()) << text;
  return style ? std::move(*style) : Style{};
}

// Sets only the position, the length and a fixed three-letter message. Everything else keeps its
// default.
BarState at(std::uint64_t position, std::uint64_t length) {
  BarState state;
  state.position = position;
  state.length = length;
  state.message = "msg";
  return state;
}

TEST(Template, RendersLiteralsKeysWidthsAndStyles) {
  // Width 6 pads "msg" to six columns. At 2/4, the 4-cell bar shows two filled and two empty
  // cells. The custom key prints 2 × 2 = 4.
  Style style = parse("<{msg:6.bold.red}|{pos}/{len}|{bar:4.yellow/blue.dim}|{twice}>");
  style.add_key("twice", [](const BarState& state, std::string& out) {
    out += std::to_string(2 * state.position);
  });
  ASSERT_TRUE(style.set_progress_chars("=-").has_value());
  ASSERT_TRUE(style.check_keys().has_value());
  EXPECT_EQ(render(style, at(2, 4), false), "<msg   |2/4|==--|4>");
  // Colours are emitted only when the last argument is true. bold.red becomes one code "1;31", the
  // filled cells take the colour before '/', and the empty cells take the dimmed colour after it.
  EXPECT_EQ(render(style, at(2, 4), true),
            "<\x1b[1;31mmsg   \x1b[0m|2/4|\x1b[33m==\x1b[0m\x1b[2;34m--\x1b[0m|4>");
}

TEST(Template, RefusesMalformedTemplates) {
  // Covers an unclosed brace, an empty key, a missing key name, an unknown colour, a width with
  // trailing junk and an unknown colour after '/'.
  for (const char* text : {"{msg", "{}", "{:.red}", "{msg:.purple}", "{bar:4x}", "{bar:40.cyan/pink}"}) {
    EXPECT_FALSE(Style::from_template(text).has_value()) << text;
  }
}

TEST(Template, EveryKeyMustBeBuiltInOrAdded) {
  // Parsing accepts an unknown key. Only check_keys rejects it, and it passes once the key is
  // added.
  Style style = parse("{spinner} {msg} {bar} {pos} {len} {eta} {custom}");
  EXPECT_FALSE(style.check_keys().has_value());
  style.add_key("custom", [](const BarState&, std::string&) {});
  EXPECT_TRUE(style.check_keys().has_value());
}

TEST(Template, ProgressCharsNeedTwoCharacters) {
  Style style;
  EXPECT_FALSE(style.set_progress_chars("").has_value());
  // "━" is several bytes in UTF-8 but still one character, so it is refused. The count is in
  // characters, not bytes.
  EXPECT_FALSE(style.set_progress_chars("━").has_value());
  EXPECT_TRUE(style.set_progress_chars("━─").has_value());
}

TEST(BarCells, HeadCellShowsHowFarTheNextCellIsFilled) {
  Style head = parse("{bar:4}");
  // The first and last characters fill and empty cells, and the middle ones are the head. At
  // 10/100, four cells are 0.4 filled, shown as the middle head "2". At 30, 1.2 cells give one "="
  // and then "1".
  ASSERT_TRUE(head.set_progress_chars("=123-").has_value());
  Style plain = parse("{bar:4}");
  ASSERT_TRUE(plain.set_progress_chars("=-").has_value());
  const struct {
    std::uint64_t position;
    const char* with_head;
    const char* without_head;
  } cases[] = {
      {0, "----", "----"},   {10, "2---", "----"}, {25, "=---", "=---"},  // 1.0 cells: no head
      {30, "=1--", "=---"},  {99, "===3", "===-"}, {100, "====", "===="},
      {250, "====", "===="},  // beyond the total the bar stays full
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(head, at(c.position, 100), false), c.with_head) << c.position;
    EXPECT_EQ(render(plain, at(c.position, 100), false), c.without_head) << c.position;
  }
}

TEST(Spinner, CyclesThroughTheDefaultFramesAndBlanksWhenFinished) {
  Style style = parse("{spinner}");
  std::string frames;
  // Each tick shows the next frame. One tick past the last frame wraps back to the first, and a
  // finished bar shows a blank.
  for (std::uint64_t tick = 0; tick < kSpinnerFrames.size(); ++tick) {
    BarState state = at(0, 1);
    state.tick = tick;
    frames += render(style, state, false);
  }
  EXPECT_EQ(frames, "⠁⠁⠉⠙⠚⠒⠂⠂⠒⠲⠴⠤⠄⠄⠤⠠⠠⠤⠦⠖⠒⠐⠐⠒⠓⠋⠉⠈⠈");
  BarState state = at(0, 1);
  state.tick = kSpinnerFrames.size();
  EXPECT_EQ(render(style, state, false), "⠁");
  state.finished = true;
  EXPECT_EQ(render(style, state, false), " ");
}

TEST(Eta, WholeNumberAndOneLetterUnit) {
  const struct {
    std::uint64_t position;
    std::uint64_t length;
    double seconds_per_step;
    const char* text;
  } cases[] = {
      {0, 100, NAN, "-"},        {100, 100, NAN, "0s"},      {150, 100, 1.0, "0s"},
      {0, 100, 0.5, "50s"},      {0, 100, 0.599, "59s"},     {0, 100, 0.6, "1m"},
      {0, 100, 35.99, "59m"},    {0, 100, 72.0, "2h"},       {0, 100, 4320.0, "5d"},
  };
  for (const auto& c : cases) {
    BarState state = at(c.position, c.length);
    state.seconds_per_step = c.seconds_per_step;
    EXPECT_EQ(format_eta(state), c.text) << c.position << "/" << c.length << " at " << c.seconds_per_step;
  }
}

TEST(RateEstimator, MeasuresASteadyRateExactlyAndFollowsAChange) {
  RateEstimator estimator;
  EXPECT_TRUE(std::isnan(estimator.seconds_per_step()));
  // 4 steps per second gives exactly 0.25 s per step.
  for (std::uint64_t i = 1; i <= 20; ++i) estimator.record(4 * i, seconds(i));
  EXPECT_DOUBLE_EQ(estimator.seconds_per_step(), 0.25);

  // A stall adds nothing until the next step, which then carries its time.
  estimator.record(80, seconds(40));
  EXPECT_DOUBLE_EQ(estimator.seconds_per_step(), 0.25);
  // The last 4 steps took 21 seconds (from t = 20 to t = 41), so the estimate must rise above 0.25
  // but stay below 21/4.
  estimator.record(84, seconds(41));
  const double after_stall = estimator.seconds_per_step();
  EXPECT_GT(after_stall, 0.25);
  EXPECT_LT(after_stall, 21.0 / 4.0);
}

TEST(FitToColumns, CountsCharactersNotBytesOrEscapes) {
  const struct {
    const char* line;
    std::size_t columns;
    const char* fitted;
    std::size_t width;
  } cases[] = {
      {"abc", 5, "abc", 3},
      {"abcdef", 3, "abc", 3},
      {"━━━━", 2, "━━", 2},
      {"\x1b[32mab\x1b[0m", 2, "\x1b[32mab\x1b[0m", 2},
      {"\x1b[32mabcd\x1b[0m", 2, "\x1b[32mab\x1b[0m", 2},  // cut inside a colour: reset added
      {"abc", 0, "", 0},
  };
  for (const auto& c : cases) {
    const auto [fitted, width] = fit_to_columns(c.line, c.columns);
    EXPECT_EQ(fitted, c.fitted) << c.line;
    EXPECT_EQ(width, c.width) << c.line;
  }
}

}  // namespace
}  // namespace kavrel::progress
