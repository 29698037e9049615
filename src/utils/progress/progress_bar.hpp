// A terminal progress bar advanced by worker threads.
//
// Ownership and invariants: the operation that creates a bar owns it (through
// std::unique_ptr) and alone finishes or drops it; workers only call inc().
// The position is the sum of per-thread atomic counters, each on its own
// cache lines: advancing is one relaxed add on the caller's own counter, so
// workers neither take a lock nor fight over one cache line. A ticker thread
// owned by the bar redraws it at a steady tick on standard error, and only
// when standard error is a terminal; drawing is serialised by the draw lock.
// Once finished, the position equals the total, the last frame stays on the
// terminal followed by a newline, and the ticker has stopped. A bar dropped
// unfinished (its operation failed or was interrupted) ends the same way
// but keeps its position: the last frame shows where the work stopped.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "utils/progress/rate_estimator.hpp"
#include "utils/progress/style.hpp"
#include "utils/progress/terminal.hpp"
#include "utils/thread_slot.hpp"

namespace kavrel::progress {

class ProgressBar {
 public:
  /// Creates a bar of `total` steps and starts drawing at once, redrawing
  /// every `tick`. Faults when the style names a key it does not provide.
  static std::unique_ptr<ProgressBar> create(std::uint64_t total, Style style, std::string message,
                                             std::chrono::milliseconds tick);

  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ProgressBar(ProgressBar&&) = delete;
  ProgressBar& operator=(ProgressBar&&) = delete;

  /// Dropping an unfinished bar stops its ticker and leaves its last frame
  /// at the position reached, so a failed or interrupted operation's bar
  /// shows where the work stopped, not a completion that never happened.
  ~ProgressBar();

  /// Advances the position; safe from any thread at any time.
  void inc(std::uint64_t delta) noexcept {
    // The calling thread's counter, relaxed: it orders no other memory, and
    // readers need only the sum, exact once the advancing threads are done.
    // Takes no lock, so a worker may call it holding its own.
    counters_[thread_slot() % kCounters].value.fetch_add(delta, std::memory_order_relaxed);
  }

  void set_length(std::uint64_t total) noexcept {
    // Relaxed: a plain value that the next frame reads; takes no lock.
    length_.store(total, std::memory_order_relaxed);
  }

  /// Sets the position to the total, stops the ticker, draws the last frame
  /// and leaves it on the terminal. Later calls do nothing.
  void finish() noexcept;

  /// The sum of all advances; exact once the advancing threads are done.
  std::uint64_t position() const noexcept;
  std::uint64_t length() const noexcept { return length_.load(std::memory_order_relaxed); }
  /// Whether finish() has been called. Acquire, paired with the claim in
  /// end(): a caller that sees true also sees what the finishing thread did
  /// before its claim (not yet the last frame). Takes no lock.
  bool is_finished() const noexcept { return finished_.load(std::memory_order_acquire); }

 private:
  ProgressBar(std::uint64_t total, Style style, std::string message, std::chrono::milliseconds tick);

  /// Ends the bar once: stops the ticker, sets the position to the total
  /// when `complete`, and draws the last frame.
  void end(bool complete) noexcept;
  void run_ticker(std::stop_token stop);
  /// Renders and writes one frame; the caller holds draw_mutex_.
  void draw_locked(bool final);

  // 128 bytes apart: neighbouring cache lines are fetched in pairs.
  struct alignas(128) Counter {
    std::atomic<std::uint64_t> value{0};
  };
  // Threads beyond this many share counters, which stays correct.
  static constexpr std::size_t kCounters = 64;
  std::array<Counter, kCounters> counters_;
  alignas(128) std::atomic<std::uint64_t> length_;
  std::atomic<bool> finished_{false};

  const Style style_;
  const std::string message_;
  const std::chrono::steady_clock::time_point start_;
  const std::chrono::milliseconds tick_;

  // Guards terminal_, estimator_ and ticks_: taken by the ticker for each
  // frame and by end() for the last one. Never held while joining the ticker.
  std::mutex draw_mutex_;
  Terminal terminal_;
  RateEstimator estimator_;
  std::uint64_t ticks_ = 0;

  // The ticker sleeps on this pair between frames; end() wakes it to stop
  // (through the jthread's stop request).
  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_;
  std::jthread ticker_;  // last member: stopped and joined before the rest is destroyed
};

}  // namespace kavrel::progress
