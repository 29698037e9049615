// The draw target of a bar: standard error, only when it is a terminal.
//
// Each frame is composed in memory and written with one write() call, so a
// frame never interleaves with itself. Frames come at most 20 times a second;
// the last frame of a bar is always written. Write failures are ignored: a
// bar never reports anything. Owned by one bar, used under its draw lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::progress {

class Terminal {
 public:
  /// Looks at file descriptor 2 as it is now: a bar created while standard
  /// error is not a terminal stays hidden for its whole life.
  Terminal();

  bool visible() const noexcept { return visible_; }
  bool colours() const noexcept { return colours_; }

  /// Replaces the bar's line with `line`, unless the previous frame was
  /// written less than 50 ms before `now`.
  void draw(std::string_view line, std::chrono::steady_clock::time_point now);

  /// Replaces the bar's line and ends it with a newline, so that it stays.
  void draw_last(std::string_view line);

  static constexpr std::chrono::milliseconds kMinInterval{50};

 private:
  void write_frame(std::string_view line, bool last);

  bool visible_;
  bool colours_;
  std::optional<std::chrono::steady_clock::time_point> last_frame_;
  std::size_t last_columns_ = 0;  // printed width of the previous frame
};

/// Cuts `line` to at most `columns` printed cells, counting each UTF-8
/// character as one cell and ANSI escapes as none. Returns the cut line and
/// its printed width; an escape reset is appended when a styled line is cut.
std::pair<std::string, std::size_t> fit_to_columns(std::string_view line, std::size_t columns);

}  // namespace kavrel::progress
