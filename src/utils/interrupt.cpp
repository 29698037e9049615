#include "utils/interrupt.hpp"

namespace kavrel::interrupt {
namespace {

std::atomic<PollFn> g_poll{nullptr};

// The call this thread works for; see CallScope and WorkFor.
thread_local Call* t_call = nullptr;

bool poll_says_stop() noexcept {
  const PollFn poll = g_poll.load(std::memory_order_acquire);
  return poll != nullptr && poll();
}

}  // namespace

void set_poll(PollFn poll) noexcept { g_poll.store(poll, std::memory_order_release); }

Call* current_call() noexcept { return t_call; }

void check() {
  Call* const call = t_call;
  if (call == nullptr) {
    if (poll_says_stop()) throw Interrupted();
    return;
  }
  // Once stopped, the owner never polls again: the handler's exception is
  // already pending and must reach the caller unchanged.
  if (call->stopped()) throw Interrupted();
  if (call->owned_by_this_thread() && poll_says_stop()) {
    call->stop();
    throw Interrupted();
  }
}

CallScope::CallScope() noexcept : call_(t_call), started_(t_call == nullptr) {
  if (started_) {
    call_ = &own_;
    t_call = call_;
  }
}

CallScope::~CallScope() {
  if (started_) t_call = nullptr;
}

WorkFor::WorkFor(Call& call) noexcept : previous_(t_call) { t_call = &call; }

WorkFor::~WorkFor() { t_call = previous_; }

}  // namespace kavrel::interrupt
