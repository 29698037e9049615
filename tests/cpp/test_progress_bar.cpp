// A live bar on a real pseudo-terminal and on a redirected standard error:
// what reaches the terminal, what reaches a file (nothing), how a dropped bar
// ends (where its work stopped), and exact counting under concurrent advances.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "utils/progress/bar_styles.hpp"
#include "utils/progress/progress_bar.hpp"
#include "utils/progress/terminal.hpp"

namespace kavrel::progress {
namespace {

using BarFactory = std::unique_ptr<ProgressBar> (*)(std::uint64_t, std::string_view);

/// Points file descriptor 2 at `fd` for its lifetime.
class StderrRedirect {
 public:
  explicit StderrRedirect(int fd) : saved_(::dup(2)) { ::dup2(fd, 2); }
  ~StderrRedirect() { restore(); }
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  StderrRedirect(const StderrRedirect&) = delete;
  StderrRedirect& operator=(const StderrRedirect&) = delete;

 private:
  int saved_;
};

/// A pseudo-terminal of the given width; the test reads what the bar wrote
/// from its master side.
class Pty {
 public:
  explicit Pty(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) master_ = slave_ = -1;
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0; }
  int slave() const { return slave_; }

  /// Reads until `done(text so far)` holds, or gives up after 10 s.
  std::string read_until(const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(output_) && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
  }

  /// Everything up to the bar's closing newline (the terminal turns it into "\r\n").
  std::string read_bar() {
    return read_until([](const std::string& text) { return text.find("\r\n") != std::string::npos; });
  }

  /// read_bar(), then forgets what was read, so the next bar starts afresh.
  std::string take_bar() {
    read_bar();
    return std::exchange(output_, std::string());
  }

  /// Changes the terminal's width, as a user resizing the window does.
  void resize(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string output_;
};

/// The last frame: the text after the last carriage return before "\r\n".
std::string last_frame(const std::string& output) {
  const std::size_t end = output.rfind("\r\n");
  if (end == std::string::npos) return {};
  const std::size_t start = output.rfind('\r', end - 1);
  return output.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

class ScopedTerm {
 public:
  explicit ScopedTerm(const char* value) {
    const char* old = std::getenv("TERM");
    if (old != nullptr) saved_ = old;
    set(value);
  }
  ~ScopedTerm() {
    if (saved_.empty()) {
      ::unsetenv("TERM");
    } else {
      ::setenv("TERM", saved_.c_str(), 1);
    }
  }
  void set(const char* value) { ::setenv("TERM", value, 1); }

 private:
  std::string saved_;
};

/// Standard error on a fresh pseudo-terminal 200 columns wide, TERM
/// xterm-256color, for the length of a test.
class OnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    redirect_.emplace(pty_.slave());
  }

  Pty pty_{200};
  ScopedTerm term_{"xterm-256color"};
  std::optional<StderrRedirect> redirect_;
};

class BarOnTerminal : public OnTerminal {};
class BarConcurrency : public OnTerminal {};
class TerminalTarget : public OnTerminal {};

TEST_F(BarOnTerminal, DrawsWhileRunningAndLeavesTheFinishedLine) {
  auto bar = linear_progress_bar(10, "Computing edges");
  bar->inc(4);
  // The ticker draws on its own, before anyone finishes the bar.
  std::string output =
      pty_.read_until([](const std::string& text) { return text.find("4/10") != std::string::npos; });
  ASSERT_NE(output.find("4/10"), std::string::npos) << output;
  EXPECT_EQ(output.find('\n'), std::string::npos) << "a live frame ends its line";
  bar->finish();
  EXPECT_EQ(bar->position(), 10u);
  output = pty_.read_bar();
  EXPECT_NE(output.find("\x1b[32m"), std::string::npos) << "spinner in green";
  const std::string frame = last_frame(output);
  EXPECT_NE(frame.find(" Computing edges "), std::string::npos) << frame;
  EXPECT_NE(frame.find("10/10 ETA 0s "), std::string::npos) << frame;
}

TEST_F(BarOnTerminal, NoColoursOnADumbTerminal) {
  term_.set("dumb");
  logfacto_progress_bar(3, "Building index")->finish();
  const std::string output = pty_.read_bar();
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  EXPECT_NE(last_frame(output).find(" Building index "), std::string::npos) << output;
}

TEST_F(BarOnTerminal, LinesAreCutToTheTerminalWidth) {
  term_.set("dumb");
  pty_.resize(40);
  linear_progress_bar(10, "Computing kNN")->finish();
  const std::string output = pty_.read_bar();
  // One column is left free, so the cursor never wraps to a new line.
  EXPECT_EQ(last_frame(output), "  Computing kNN ━━━━━━━━━━━━━━━━━━━━━━━") << output;
}

TEST_F(BarOnTerminal, DroppedBarStaysWhereTheWorkStopped) {
  for (BarFactory make : {&linear_progress_bar, &logfacto_progress_bar}) {
    std::string finished;
    std::string dropped;
    for (std::string* output : {&finished, &dropped}) {
      {
        auto bar = make(10, "Searching");
        bar->inc(3);
        if (output == &finished) bar->finish();
      }  // dropped here, finished or not
      *output = pty_.take_bar();
    }
    EXPECT_NE(last_frame(finished).find(" 10/10 "), std::string::npos) << finished;
    // A bar its operation dropped (a fault, Ctrl-C) is never shown complete.
    EXPECT_NE(last_frame(dropped).find(" 3/10 "), std::string::npos) << dropped;
    EXPECT_EQ(dropped.find("10/10"), std::string::npos) << dropped;
    // Either way the last frame is written once and left on its own line.
    for (const std::string& output : {finished, dropped}) {
      EXPECT_NE(output.find("\r\n"), std::string::npos) << output;
      EXPECT_EQ(output.find("\r\n"), output.rfind("\r\n")) << output;
    }
  }
}

TEST(BarOffTerminal, WritesNothingToAFileButStillCounts) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StderrRedirect redirect(::fileno(file));
    for (BarFactory make : {&linear_progress_bar, &logfacto_progress_bar}) {
      auto finished = make(10, "Computing edges");
      auto dropped = make(10, "Computing edges");
      finished->inc(7);
      dropped->inc(7);
      EXPECT_EQ(finished->position(), 7u);
      finished->finish();
      EXPECT_TRUE(finished->is_finished());
      EXPECT_EQ(finished->position(), 10u);
    }
  }
  struct stat info {};
  ASSERT_EQ(::fstat(::fileno(file), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  std::fclose(file);
}

TEST(BarOffTerminal, FinishUsesTheLatestTotal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StderrRedirect redirect(::fileno(file));
  auto bar = linear_progress_bar(10, "Searching");
  bar->set_length(25);
  bar->finish();
  bar->finish();
  EXPECT_EQ(bar->position(), 25u);
  std::fclose(file);
}

TEST_F(BarConcurrency, AdvancesFromEightThreadsSumExactly) {
  // A visible bar, so the ticker reads while workers add.
  constexpr std::uint64_t kThreads = 8;
  constexpr std::uint64_t kSteps = 200'000;
  auto bar = linear_progress_bar(0, "Computing edges");
  {
    std::vector<std::jthread> workers;
    for (std::uint64_t t = 0; t < kThreads; ++t) {
      workers.emplace_back([&bar, t] {
        for (std::uint64_t i = 0; i < kSteps; ++i) bar->inc(t + 1);
      });
    }
  }
  EXPECT_EQ(bar->position(), kSteps * kThreads * (kThreads + 1) / 2);
  bar->finish();
  pty_.read_bar();
}

TEST_F(TerminalTarget, RedrawsAtMostTwentyTimesASecondButAlwaysDrawsTheLastFrame) {
  Terminal terminal;
  ASSERT_TRUE(terminal.visible());
  const auto t0 = std::chrono::steady_clock::now();
  terminal.draw("first", t0);
  terminal.draw("too-soon", t0 + std::chrono::milliseconds(49));
  terminal.draw("third", t0 + std::chrono::milliseconds(50));
  terminal.draw_last("last");
  // Shorter frames blank out what is left of longer ones.
  EXPECT_EQ(pty_.read_bar(), "\rfirst\rthird\rlast \r\n");
}

}  // namespace
}  // namespace kavrel::progress
