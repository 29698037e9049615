#include "utils/progress/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kavrel::progress {

namespace {

constexpr int kStderr = 2;

bool colours_wanted() {
  // A dumb terminal prints escape sequences as text.
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

/// The terminal's width in cells, or 0 when it cannot be asked.
std::size_t terminal_columns() {
  winsize size{};
  if (::ioctl(kStderr, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(kStderr, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that cannot be written to is ignored
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

Terminal::Terminal() : visible_(::isatty(kStderr) == 1), colours_(visible_ && colours_wanted()) {}

void Terminal::draw(std::string_view line, std::chrono::steady_clock::time_point now) {
  if (!visible_) return;
  if (last_frame_ && now - *last_frame_ < kMinInterval) return;
  last_frame_ = now;
  write_frame(line, false);
}

void Terminal::draw_last(std::string_view line) {
  if (!visible_) return;
  write_frame(line, true);
}

void Terminal::write_frame(std::string_view line, bool last) {
  // Stay off the last column: a line that fills it would wrap, and every
  // later "\r" would then redraw on a new line.
  const std::size_t columns = terminal_columns();
  auto [fitted, width] = fit_to_columns(line, columns > 1 ? columns - 1 : SIZE_MAX);
  std::string frame;
  frame.reserve(fitted.size() + last_columns_ + 2);
  frame += '\r';
  frame += fitted;
  // Blank out what is left of a wider previous frame.
  if (last_columns_ > width) frame.append(last_columns_ - width, ' ');
  if (last) frame += '\n';
  last_columns_ = last ? 0 : width;
  write_all(frame);
}

std::pair<std::string, std::size_t> fit_to_columns(std::string_view line, std::size_t columns) {
  std::string out;
  out.reserve(line.size());
  std::size_t cells = 0;
  bool styled = false;
  bool cut = false;
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
      // CSI sequence: ESC '[' parameters, then one final byte in 0x40..0x7E.
      std::size_t end = i + 2;
      while (end < line.size() && (line[end] < 0x40 || line[end] > 0x7E)) ++end;
      end = end < line.size() ? end + 1 : end;
      out.append(line.substr(i, end - i));
      styled = true;
      i = end;
      continue;
    }
    if ((byte & 0xC0) != 0x80) {  // first byte of a character
      if (cells == columns) {
        cut = true;
        break;
      }
      ++cells;
    }
    out += line[i];
    ++i;
  }
  if (cut && styled) out += "\x1b[0m";
  return {std::move(out), cells};
}

}  // namespace kavrel::progress
