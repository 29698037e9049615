// Rendering a bar's line from a snapshot of its state.
//
// Pure functions: the same style and state always give the same text, so the
// look of a bar can be checked without a terminal or a clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "utils/progress/style.hpp"

namespace kavrel::progress {

/// What a frame shows, taken by the bar under its draw lock.
struct BarState {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::chrono::nanoseconds elapsed{0};
  /// Measured seconds per step; NaN while there is no measure.
  double seconds_per_step = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t tick = 0;  // frames drawn so far, selects the spinner frame
  bool finished = false;
  std::string_view message;
};

/// The default spinner, one frame per tick; a finished bar shows a blank.
inline constexpr std::array<std::string_view, 29> kSpinnerFrames = {
    "⠁", "⠁", "⠉", "⠙", "⠚", "⠒", "⠂", "⠂", "⠒", "⠲", "⠴", "⠤", "⠄", "⠄", "⠤",
    "⠠", "⠠", "⠤", "⠦", "⠖", "⠒", "⠐", "⠐", "⠒", "⠓", "⠋", "⠉", "⠈", "⠈"};
inline constexpr std::string_view kSpinnerFinished = " ";

/// The line for `state`, with ANSI colours when `colours` is true.
std::string render(const Style& style, const BarState& state, bool colours);

/// The remaining time as a whole number and a one-letter unit ("12s", "3m",
/// "2h", "4d"), from the measured rate; "0s" once the total is reached and
/// "-" while there is no measure.
std::string format_eta(const BarState& state);

}  // namespace kavrel::progress
