// Stopping a long call when the user asks for it (Ctrl-C).
//
// The core knows nothing of signals or Python. The embedding layer installs
// one poll function that answers "should the running call stop?" (the
// Python module's runs the pending signal handlers, and a handler that
// raises means stop). Core code calls check() wherever stopping is safe:
//   - the parallel facade checks before every unit of work of every loop,
//     so each parallel algorithm gets it without doing anything;
//   - a long serial loop checks between its iterations (call check() once
//     per iteration or per outer step; it is cheap, see below); a loop
//     whose steps are too small for a check each runs in blocks (in_blocks)
//     or counts its steps (Ticker), so the gap between two checks stays in
//     the order of a millisecond;
//   - a blocking system call that a signal interrupted (EINTR) checks
//     before it retries.
// check() throws Interrupted, which unwinds exactly like a Fault: RAII
// drops whatever was made, no partial result is returned, and state that
// survives a fault survives an interruption the same way. The binding layer
// catches it and raises the exception the handler raised; the only other
// catcher is the HNSW build, which drops what the build made and rethrows.
// Code that must clean up on a fault must do it in destructors or
// catch (...), never by catching Fault alone.
//
// Threads. The poll function runs only on a thread that made a call into
// the core (it may need the caller's interpreter lock), never on a pool
// worker. A worker sees only the stop flag of the call it works for: the
// facade opens a CallScope around each parallel loop and carries it into
// every unit of work with WorkFor, so when the calling thread's poll says
// stop, every worker stops at its next check().
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

namespace kavrel::interrupt {

/// Answers whether the running call should stop. Must not throw.
using PollFn = bool (*)() noexcept;

/// Installs the poll function (nullptr removes it). Without one, check()
/// never stops anything.
void set_poll(PollFn poll) noexcept;

/// Thrown by check() when the call must stop.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

/// Throws Interrupted when the current call should stop. Cheap: on a pool
/// worker one relaxed atomic load; on the calling thread also one call of
/// the poll function (the Python one is an atomic load in the interpreter
/// unless a signal is pending).
void check();

/// How much work runs between two checks in a serial loop, about a
/// millisecond: steps that each handle a node with its row, or steps that
/// only touch one element (an id, an edge, a table entry).
inline constexpr std::uint64_t kRowsPerCheck = 4096;
inline constexpr std::uint64_t kElementsPerCheck = 65536;

/// Runs `body(b, e)` over [begin, end) in consecutive blocks [b, e) of at
/// most `block` indices (block > 0), calling check() before each: for a
/// long loop whose single step is too cheap to check on its own. The
/// parallel facade runs each unit of work through it too.
template <class Body>
void in_blocks(std::uint64_t begin, std::uint64_t end, std::uint64_t block, Body&& body) {
  for (std::uint64_t b = begin; b < end;) {
    const std::uint64_t e = b + std::min(block, end - b);
    check();
    body(b, e);
    b = e;
  }
}

/// in_blocks over [0, count).
template <class Body>
void in_blocks(std::uint64_t count, std::uint64_t block, Body&& body) {
  in_blocks(0, count, block, std::forward<Body>(body));
}

/// Calls check() once every kRowsPerCheck steps of a long serial loop whose steps
/// each do some work (a node and its row, say) but vary in number or size,
/// so that the loop cannot run in fixed blocks.
class Ticker {
 public:
  void step() {
    if (++steps_ % kRowsPerCheck == 0) check();
  }

 private:
  std::uint64_t steps_ = 0;
};

/// The stop state of one call, shared by the thread that made it (its
/// owner, the only one that polls) and the workers serving it.
class Call {
 public:
  Call() noexcept : owner_(std::this_thread::get_id()) {}

  bool stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }
  bool owned_by_this_thread() const noexcept { return owner_ == std::this_thread::get_id(); }
  void stop() noexcept { stop_.store(true, std::memory_order_relaxed); }

 private:
  std::thread::id owner_;
  std::atomic<bool> stop_{false};
};

/// The call the current thread works for, or null outside any CallScope
/// (a thread with none is treated as the owner of its own call).
Call* current_call() noexcept;

/// Joins the current thread's call, or, on a thread that has none, starts
/// one owned by this thread for the scope's lifetime.
class CallScope {
 public:
  CallScope() noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  Call& call() noexcept { return *call_; }

 private:
  Call own_;
  Call* call_;
  bool started_;
};

/// Makes `call` the current thread's call while one unit of work for it
/// runs (on whichever thread the runtime chose), then restores the previous.
class WorkFor {
 public:
  explicit WorkFor(Call& call) noexcept;
  ~WorkFor();
  WorkFor(const WorkFor&) = delete;
  WorkFor& operator=(const WorkFor&) = delete;

 private:
  Call* previous_;
};

}  // namespace kavrel::interrupt
