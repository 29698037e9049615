/*
 * Builds the linear and log-factorial progress-bar styles and the text helpers their template keys
 * call. style_from parses a template and the progress characters and faults if either is refused.
 * Each builder then registers key callbacks that append text from the bar state. Values that
 * depend only on the total, such as ln(total!), are computed once and captured. The log-factorial
 * ETA treats ln(position!) / ln(total!) as the share done and extrapolates the remaining time from
 * the elapsed time.
 */
#include "utils/progress/bar_styles.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "utils/fault.hpp"

namespace kavrel::progress {

namespace {

constexpr double kTwoPi = 6.283185307179586;

/// ln(x!) by Stirling for x >= 1: x ln x - x + ln(2 pi x) / 2.
double stirling(double x) { return x * std::log(x) - x + 0.5 * std::log(kTwoPi * x); }

/// `value` with `decimals` fraction digits, rounded to nearest, ties to even.
std::string fixed(double value, int decimals) {
  std::array<char, 400> buffer;  // room for any finite double in fixed form
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, decimals);
  return std::string(buffer.data(), end);
}

// Pads to two characters: "7" becomes "07", and longer text is left unchanged.
std::string two_digits(const std::string& text) { return text.size() < 2 ? '0' + text : text; }

Style style_from(std::string_view text) {
  auto style = Style::from_template(text);
  if (!style) fault("progress template refused: " + style.error().message);
  if (auto chars = style->set_progress_chars(kProgressChars); !chars) {
    fault("progress characters refused: " + chars.error().message);
  }
  return std::move(*style);
}

void add_elapsed_fmt(Style& style) {
  style.add_key("elapsed_fmt", [](const BarState& state, std::string& out) {
    out += elapsed_fmt(state.elapsed);
  });
}

}  // namespace

Style linear_style(std::uint64_t total) {
  Style style = style_from(kLinearTemplate);
  style.add_key("si_pos",
                [](const BarState& state, std::string& out) { out += si_pos(state); });
  style.add_key("si_len",
                [total](const BarState&, std::string& out) { out += si_len(total); });
  add_elapsed_fmt(style);
  return style;
}

Style logfacto_style(std::uint64_t total) {
  // Computed once here rather than on every redraw; the lambda captures it by value.
  const double log_total = log_factorial(total);
  Style style = style_from(kLogfactoTemplate);
  add_elapsed_fmt(style);
  style.add_key("log_eta", [log_total](const BarState& state, std::string& out) {
    out += log_eta(state.position, state.elapsed, log_total);
  });
  return style;
}

std::unique_ptr<ProgressBar> linear_progress_bar(std::uint64_t total,
                                                           std::string_view msg) {
  return ProgressBar::create(total, linear_style(total), std::string(msg), kLinearTick);
}

std::unique_ptr<ProgressBar> logfacto_progress_bar(std::uint64_t total,
                                                             std::string_view msg) {
  return ProgressBar::create(total, logfacto_style(total), std::string(msg),
                                       kLogfactoTick);
}

std::string si_num(std::uint64_t n) {
  struct Scale {
    std::uint64_t at_least;
    double divisor;
    char suffix;
  };
  // Largest first; the thresholds apply to n itself, not to the rounded value.
  constexpr std::array<Scale, 3> kScales = {{
      {1'000'000'000, 1e9, 'B'},
      {1'000'000, 1e6, 'M'},
      {1'000, 1e3, 'k'},
  }};
  for (const Scale& scale : kScales) {
    // 1'234'567 gives "1.2M". The thresholds test n before rounding, so 999'950 gives "1000.0k",
    // not "1.0M".
    if (n >= scale.at_least) return fixed(static_cast<double>(n) / scale.divisor, 1) + scale.suffix;
  }
  return std::to_string(n);
}

std::string si_pos(const BarState& state) { return si_num(state.position); }

std::string si_len(std::uint64_t total) { return si_num(total); }

// Example: 3725 s gives "[01:02:05]". Hours are not capped, so 100 hours show as "100".
std::string elapsed_fmt(std::chrono::nanoseconds elapsed) {
  const auto seconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  std::string out = "[";
  out += two_digits(std::to_string(seconds / 3600));
  out += ':';
  out += two_digits(std::to_string(seconds % 3600 / 60));
  out += ':';
  out += two_digits(std::to_string(seconds % 60));
  out += ']';
  return out;
}
double log_factorial(std::uint64_t total) {
  // 0! and 1! are both 1, whose log is 0, so both return 0.0.
  return total < 2 ? 0.0 : stirling(static_cast<double>(total));
}

std::string log_eta(std::uint64_t position, std::chrono::nanoseconds elapsed, double log_total) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Whole seconds plus the leftover nanoseconds, giving fractional seconds without losing
  // precision on long runs.
  const double e = static_cast<double>(whole.count()) +
                   static_cast<double>((elapsed - whole).count()) / 1e9;
  // Waits for at least 2 items and half a second, so the first estimates do not rest on almost no
  // data.
  if (position < 2 || e < 0.5) return "estimating…";
  const double done = stirling(static_cast<double>(position)) / log_total;
  if (!(done > 0.0 && done < 1.0)) return "-";  // also L = 0, where the share is infinite
  // Example: 10 s elapsed with a quarter done gives 10 × 0.75 / 0.25 = 30, shown as "30s".
  const double r = e * (1.0 - done) / done;
  if (r < 60.0) return fixed(r, 0) + "s";
  // The major field is floored and the minor one rounded, so a remainder
  // from 59.5 up shows as "60".
  if (r < 3600.0) return fixed(std::floor(r / 60.0), 0) + "m " + two_digits(fixed(std::fmod(r, 60.0), 0)) + "s";
  // Example: r = 5400 gives floor(1.5) = 1 hour and fmod(5400, 3600) / 60 = 30 minutes, so "1h
  // 30m".
  return fixed(std::floor(r / 3600.0), 0) + "h " +
         two_digits(fixed(std::fmod(r, 3600.0) / 60.0, 0)) + "m";
}

}  // namespace kavrel::progress
