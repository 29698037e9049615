/*
 * Parses the template language into a Style. from_template splits the text into literal and
 * placeholder segments. parse_placeholder reads a key, an optional width, a style and an alternate
 * style, and parse_text_style turns each dotted word list into a TextStyle. set_progress_chars
 * splits the bar characters into UTF-8 characters. check_keys confirms that every placeholder is
 * either a built-in key or one added with add_key.
 */
#include "utils/progress/style.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kavrel::progress {

namespace {

// The keys that render fills in itself and that need no add_key.
constexpr std::array<std::string_view, 6> kBuiltinKeys = {"spinner", "msg", "bar", "pos", "len", "eta"};

constexpr std::array<std::pair<std::string_view, Colour>, 8> kColours = {{
    {"black", Colour::black},
    {"red", Colour::red},
    {"green", Colour::green},
    {"yellow", Colour::yellow},
    {"blue", Colour::blue},
    {"magenta", Colour::magenta},
    {"cyan", Colour::cyan},
    {"white", Colour::white},
}};

/// Parses "word.word..." (a leading dot allowed) into a TextStyle.
Result<TextStyle> parse_text_style(std::string_view text) {
  TextStyle style;
  // Dots are skipped wherever they appear, so an empty spec gives a plain style. When several
  // colours are listed, the last one wins. For example, "cyan.bold" gives bold cyan.
  while (!text.empty()) {
    if (text.front() == '.') {
      text.remove_prefix(1);
      continue;
    }
    const std::size_t dot = text.find('.');
    const std::string_view word = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot);
    if (word == "bold") {
      style.bold = true;
    } else if (word == "dim") {
      style.dim = true;
    } else {
      auto found = std::find_if(kColours.begin(), kColours.end(),
                                [&](const auto& entry) { return entry.first == word; });
      if (found == kColours.end()) return fail("unknown style '" + std::string(word) + "'");
      style.colour = found->second;
    }
  }
  return style;
}

/// Parses the inside of one "{...}".
Result<Placeholder> parse_placeholder(std::string_view text) {
  Placeholder placeholder;
  const std::size_t colon = text.find(':');
  placeholder.key = std::string(text.substr(0, colon));
  if (placeholder.key.empty()) return fail("empty key in template");
  // A placeholder without a colon keeps width 0 and plain styles.
  if (colon == std::string_view::npos) return placeholder;

  std::string_view spec = text.substr(colon + 1);
  while (!spec.empty() && spec.front() >= '0' && spec.front() <= '9') {
    placeholder.width = placeholder.width * 10 + static_cast<std::size_t>(spec.front() - '0');
    // The width is checked after each digit, so a long run of digits fails before the value can
    // overflow.
    if (placeholder.width > 10000) return fail("width too large in '{" + std::string(text) + "}'");
    spec.remove_prefix(1);
  }
  // The style part must start with a dot or a slash. "{bar:cyan}" is rejected, while "{bar:.cyan}"
  // is accepted.
  if (!spec.empty() && spec.front() != '.' && spec.front() != '/') {
    return fail("bad style in '{" + std::string(text) + "}'");
  }
  const std::size_t slash = spec.find('/');
  auto style = parse_text_style(spec.substr(0, slash));
  if (!style) return forward_error(style);
  placeholder.style = *style;
  // For "bar:40.cyan/white.dim" this gives key "bar", width 40, style cyan, and an alternate style
  // of white and dim.
  if (slash != std::string_view::npos) {
    auto alt = parse_text_style(spec.substr(slash + 1));
    if (!alt) return forward_error(alt);
    placeholder.alt_style = *alt;
  }
  return placeholder;
}

}  // namespace

Result<Style> Style::from_template(std::string_view text) {
  Style style;
  std::string literal;
  while (!text.empty()) {
    // There is no escape for braces, and a '}' found outside a placeholder stays literal text.
    const std::size_t open = text.find('{');
    literal += text.substr(0, open);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) return fail("unclosed '{' in template");
    auto placeholder = parse_placeholder(text.substr(open + 1, close - open - 1));
    if (!placeholder) return forward_error(placeholder);
    // Literal text is flushed only when a placeholder follows it or at the end, so two literal
    // segments never sit next to each other.
    if (!literal.empty()) style.segments_.emplace_back(std::exchange(literal, {}));
    style.segments_.emplace_back(std::move(*placeholder));
    text.remove_prefix(close + 1);
  }
  if (!literal.empty()) style.segments_.emplace_back(std::move(literal));
  return style;
}

Result<void> Style::set_progress_chars(std::string_view chars) {
  std::vector<std::string> split;
  for (const char c : chars) {
    // A new character starts at every byte that is not a UTF-8 continuation.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 || split.empty()) split.emplace_back();
    split.back() += c;
  }
  // On failure, the previous characters are kept.
  if (split.size() < 2) return fail("progress characters need at least two characters");
  progress_chars_ = std::move(split);
  return {};
}

void Style::add_key(std::string name, KeyWriter writer) {
  // Names are not checked for duplicates. Because find_key returns the first match, a writer added
  // later under the same name is never used.
  keys_.emplace_back(std::move(name), std::move(writer));
}

Result<void> Style::check_keys() const {
  for (const Segment& segment : segments_) {
    const auto* placeholder = std::get_if<Placeholder>(&segment);
    if (placeholder == nullptr) continue;
    const bool builtin =
        std::find(kBuiltinKeys.begin(), kBuiltinKeys.end(), placeholder->key) != kBuiltinKeys.end();
    // Only the first undefined key is reported.
    if (!builtin && find_key(placeholder->key) == nullptr) {
      return fail("template key '" + placeholder->key + "' is not defined");
    }
  }
  return {};
}

const KeyWriter* Style::find_key(std::string_view name) const noexcept {
  for (const auto& [key, writer] : keys_) {
    if (key == name) return &writer;
  }
  return nullptr;
}

}  // namespace kavrel::progress
