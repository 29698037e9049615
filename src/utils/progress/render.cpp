/*
 * Turns a Style and a BarState snapshot into one line of text. render walks the template's
 * segments in order: literals are copied, the "bar" placeholder is drawn by append_bar unless the
 * style defines its own "bar" key, and every other placeholder gets its text from key_text. Both
 * paths then wrap the text in ANSI escape codes through append_styled. format_eta supplies the
 * built-in "eta" text from the measured seconds per step.
 */
#include "utils/progress/render.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kavrel::progress {

namespace {

// Used when a bar placeholder gives no width, as in "{bar}".
constexpr std::size_t kDefaultBarWidth = 20;

// Emits one SGR sequence per styled text, such as "\x1b[1;2;36m" for bold, dim and cyan, followed
// by a reset. Plain styles and empty texts add no escape codes.
void append_styled(std::string& out, std::string_view text, const TextStyle& style, bool colours) {
  if (!colours || style.plain() || text.empty()) {
    out += text;
    return;
  }
  out += "\x1b[";
  bool first = true;
  auto code = [&](int value) {
    if (!first) out += ';';
    first = false;
    out += std::to_string(value);
  };
  if (style.bold) code(1);
  if (style.dim) code(2);
  // The enum's order gives black (1) code 30 and white (8) code 37.
  if (style.colour != Colour::none) code(29 + static_cast<int>(style.colour));  // black = 30
  out += 'm';
  out += text;
  out += "\x1b[0m";
}

std::string repeat(const std::string& cell, std::size_t count) {
  std::string out;
  out.reserve(cell.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += cell;
  return out;
}

/// The filled part in the placeholder's style, the rest in its alternate style.
void append_bar(std::string& out, const Placeholder& placeholder, const Style& style,
                const BarState& state, bool colours) {
  // A length of 0 counts as complete, so the bar is drawn full rather than dividing by zero. The
  // share is capped at 1 in case the position passes the length.
  const std::size_t width = placeholder.width > 0 ? placeholder.width : kDefaultBarWidth;
  const double share =
      state.length == 0
          ? 1.0
          : std::min(1.0, static_cast<double>(state.position) / static_cast<double>(state.length));
  const double cells = share * static_cast<double>(width);
  const auto filled = static_cast<std::size_t>(cells);
  const auto& chars = style.progress_chars();
  // The head cell shows how far the next cell is filled, through the
  // characters between "filled" and "empty" (if there are any).
  const std::size_t head_kinds = chars.size() - 2;
  // Worked case with width 40, position 1 and length 3: cells is 13.33, so 13 cells are filled.
  // The default characters give one head kind, so the head is chars[1], and 40 - 13 - 1 = 26 cells
  // are left empty.
  const bool head = head_kinds > 0 && filled < width && cells > static_cast<double>(filled);

  std::string done = repeat(chars.front(), filled);
  if (head) {
    const auto kind = static_cast<std::size_t>((cells - static_cast<double>(filled)) *
                                               static_cast<double>(head_kinds));
    done += chars[1 + std::min(kind, head_kinds - 1)];
  }
  append_styled(out, done, placeholder.style, colours);
  append_styled(out, repeat(chars.back(), width - filled - (head ? 1 : 0)), placeholder.alt_style,
                colours);
}

/// The text of a key other than the bar.
std::string key_text(const Placeholder& placeholder, const Style& style, const BarState& state) {
  std::string text;
  // A custom writer is looked up first, so a custom key takes the place of a built-in key with the
  // same name. A key that matches nothing yields empty text.
  if (const KeyWriter* writer = style.find_key(placeholder.key)) {
    (*writer)(state, text);
  } else if (placeholder.key == "spinner") {
    text = state.finished ? kSpinnerFinished : kSpinnerFrames[state.tick % kSpinnerFrames.size()];
  } else if (placeholder.key == "msg") {
    text = state.message;
  } else if (placeholder.key == "pos") {
    text = std::to_string(state.position);
  } else if (placeholder.key == "len") {
    text = std::to_string(state.length);
  } else if (placeholder.key == "eta") {
    text = format_eta(state);
  }
  // A width pads short texts on the right, counting characters, not bytes.
  const auto chars = static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  // Texts longer than the width are not cut.
  if (chars < placeholder.width) text.append(placeholder.width - chars, ' ');
  return text;
}

// Floors the value and prints it with no decimals, so 1.5 gives "1".
std::string whole_number(double value) {
  std::array<char, 400> buffer;  // enough for any finite double in fixed form
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::floor(value),
                                 std::chars_format::fixed, 0);
  return std::string(buffer.data(), end);
}

}  // namespace

std::string render(const Style& style, const BarState& state, bool colours) {
  std::string out;
  for (const Segment& segment : style.segments()) {
    if (const auto* literal = std::get_if<std::string>(&segment)) {
      out += *literal;
    } else {
      const auto& placeholder = std::get<Placeholder>(segment);
      if (placeholder.key == "bar" && style.find_key("bar") == nullptr) {
        append_bar(out, placeholder, style, state, colours);
      } else {
        append_styled(out, key_text(placeholder, style, state), placeholder.style, colours);
      }
    }
  }
  return out;
}

// Worked case with 100 steps left at 0.9 seconds each: 90 seconds is not below 60, so the divisor
// becomes 60. Since 90 is below 3600, 90 / 60 = 1.5 floors to "1m". A length of 0 also gives "0s".
std::string format_eta(const BarState& state) {
  if (state.position >= state.length) return "0s";
  if (!std::isfinite(state.seconds_per_step)) return "-";
  const double seconds = static_cast<double>(state.length - state.position) * state.seconds_per_step;
  struct Unit {
    double seconds;
    char letter;
  };
  constexpr std::array<Unit, 3> kUnits = {{{60.0, 's'}, {3600.0, 'm'}, {86400.0, 'h'}}};
  double divisor = 1.0;
  for (const Unit& unit : kUnits) {
    if (seconds < unit.seconds) return whole_number(seconds / divisor) + unit.letter;
    divisor = unit.seconds;
  }
  return whole_number(seconds / 86400.0) + 'd';
}

}  // namespace kavrel::progress
