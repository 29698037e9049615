#include "utils/progress/progress_bar.hpp"

#include <system_error>

#include "utils/fault.hpp"
#include "utils/progress/render.hpp"

namespace kavrel::progress {

std::unique_ptr<ProgressBar> ProgressBar::create(std::uint64_t total, Style style,
                                                 std::string message,
                                                 std::chrono::milliseconds tick) {
  if (auto checked = style.check_keys(); !checked) {
    fault("progress bar style refused: " + checked.error().message);
  }
  return std::unique_ptr<ProgressBar>(
      new ProgressBar(total, std::move(style), std::move(message), tick));
}

ProgressBar::ProgressBar(std::uint64_t total, Style style, std::string message,
                         std::chrono::milliseconds tick)
    : length_(total),
      style_(std::move(style)),
      message_(std::move(message)),
      start_(std::chrono::steady_clock::now()),
      tick_(tick) {
  // A hidden bar only counts: no thread, nothing drawn.
  if (!terminal_.visible()) return;
  try {
    ticker_ = std::jthread([this](std::stop_token stop) { run_ticker(stop); });
  } catch (const std::system_error&) {
    // No thread to spare: the bar still counts and draws its last frame.
  }
}

ProgressBar::~ProgressBar() { end(false); }

std::uint64_t ProgressBar::position() const noexcept {
  // Relaxed loads, no lock: a frame may miss advances still in flight.
  std::uint64_t sum = 0;
  for (const Counter& counter : counters_) sum += counter.value.load(std::memory_order_relaxed);
  return sum;
}

void ProgressBar::finish() noexcept { end(true); }

void ProgressBar::end(bool complete) noexcept {
  // The claim: one caller goes on (the owner's finish(), or the destructor
  // of an unfinished bar), later ones return. No lock is held.
  if (finished_.exchange(true, std::memory_order_acq_rel)) return;
  // Joined without the draw lock, which the ticker takes for each frame.
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
  if (complete) {
    // Relaxed: the ticker is joined and the owner finishes after its workers
    // are done, so nothing else reads or writes the counters now.
    for (Counter& counter : counters_) counter.value.store(0, std::memory_order_relaxed);
    counters_[0].value.store(length_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  // Draw lock: guards terminal_, estimator_ and ticks_ for the last frame; no
  // other drawer is left, and no other lock is held.
  std::lock_guard lock(draw_mutex_);
  draw_locked(true);
}

void ProgressBar::run_ticker(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      // Draw lock: guards terminal_, estimator_ and ticks_ for one frame; no
      // other lock is held.
      std::lock_guard lock(draw_mutex_);
      draw_locked(false);
    }
    // Sleep lock: guards only the wait, which a stop request ends; the draw
    // lock is released.
    std::unique_lock lock(sleep_mutex_);
    sleep_.wait_for(lock, stop, tick_, [] { return false; });
  }
}

void ProgressBar::draw_locked(bool final) {
  if (!terminal_.visible()) return;
  // Drawing never reports a failure: a frame that cannot be made is skipped.
  try {
    const auto now = std::chrono::steady_clock::now();
    BarState state;
    state.position = position();
    state.length = length_.load(std::memory_order_relaxed);
    state.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
    estimator_.record(state.position, state.elapsed);
    state.seconds_per_step = estimator_.seconds_per_step();
    state.tick = ticks_++;
    state.finished = final;
    state.message = message_;
    const std::string line = render(style_, state, terminal_.colours());
    if (final) {
      terminal_.draw_last(line);
    } else {
      terminal_.draw(line, now);
    }
  } catch (...) {
  }
}

}  // namespace kavrel::progress
