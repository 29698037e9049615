// The look of a progress bar: a parsed template, its progress characters
// and the custom keys.
//
// A Style is a plain value, built and completed before its bar exists. The bar
// keeps its own copy and never changes it, so the ticker thread renders from
// it without a lock. The template language: "{key}" or "{key:SPEC}" with
// SPEC = [WIDTH][.style...][/alt-style...], the rest literal text. A style
// is a dot-separated list of a colour (black, red, green, yellow, blue,
// magenta, cyan, white), "bold" and "dim"; the alternate style is used by
// the bar's unfilled part only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/result.hpp"

namespace kavrel::progress {

struct BarState;

enum class Colour : std::uint8_t { none, black, red, green, yellow, blue, magenta, cyan, white };

struct TextStyle {
  Colour colour = Colour::none;
  bool bold = false;
  bool dim = false;

  bool plain() const noexcept { return colour == Colour::none && !bold && !dim; }
};

/// One "{key:SPEC}" of a template. width = 0 means "not given".
struct Placeholder {
  std::string key;
  std::size_t width = 0;
  TextStyle style;
  TextStyle alt_style;
};

using Segment = std::variant<std::string, Placeholder>;

/// Writes a custom key's text for the bar's current state. Runs on the
/// ticker thread (and on the thread that finishes the bar).
using KeyWriter = std::function<void(const BarState&, std::string& out)>;

class Style {
 public:
  /// Parses a template. Errors name the offending part of the text.
  static Result<Style> from_template(std::string_view text);

  /// At least two UTF-8 characters: filled, then optional characters for the
  /// partly filled head cell (in increasing fill), then empty.
  Result<void> set_progress_chars(std::string_view chars);

  void add_key(std::string name, KeyWriter writer);

  /// Every placeholder names a built-in key (spinner, msg, bar, pos, len,
  /// eta) or a custom key added before.
  Result<void> check_keys() const;

  const std::vector<Segment>& segments() const noexcept { return segments_; }
  const std::vector<std::string>& progress_chars() const noexcept { return progress_chars_; }
  /// The writer of a custom key, or null when `name` is not one.
  const KeyWriter* find_key(std::string_view name) const noexcept;

 private:
  std::vector<Segment> segments_;
  std::vector<std::string> progress_chars_{"#", ">", "-"};
  std::vector<std::pair<std::string, KeyWriter>> keys_;
};

}  // namespace kavrel::progress
