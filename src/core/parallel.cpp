#include "core/parallel.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "utils/fault.hpp"
#include "utils/interrupt.hpp"

#if defined(KAVREL_TSAN_ANNOTATIONS)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kavrel::parallel {
namespace {

#if defined(KAVREL_TSAN_ANNOTATIONS)
void tsan_release(void* address) { __tsan_release(address); }
void tsan_acquire(void* address) { __tsan_acquire(address); }
#else
void tsan_release(void*) {}
void tsan_acquire(void*) {}
#endif

// The ordering a loop guarantees, stated for ThreadSanitizer, which cannot
// see the runtime's own synchronisation (neither the library nor this file
// is instrumented, see CMakeLists.txt): what the caller did before the loop
// happens before every body, and every body happens before the loop returns
// or throws. Bodies stay unordered among themselves, so a race between two
// of them is still reported. Outside a ThreadSanitizer build this is empty.
class LoopOrder {
 public:
  LoopOrder() noexcept { tsan_release(&start_); }
  ~LoopOrder() { tsan_acquire(&done_); }
  LoopOrder(const LoopOrder&) = delete;
  LoopOrder& operator=(const LoopOrder&) = delete;

  // Held by one body for its whole run, whichever thread runs it.
  class Body {
   public:
    explicit Body(LoopOrder& loop) noexcept : loop_(loop) { tsan_acquire(&loop_.start_); }
    ~Body() { tsan_release(&loop_.done_); }
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

   private:
    LoopOrder& loop_;
  };

 private:
  char start_ = 0;
  char done_ = 0;
};

std::size_t pool_size(std::size_t threads) {
  return std::min(threads > 0 ? threads : default_concurrency(), max_pool_threads());
}

}  // namespace

std::size_t default_concurrency() {
  const int n = tbb::info::default_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::size_t max_pool_threads() {
  const std::size_t limit =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return std::clamp<std::size_t>(limit, 1, std::numeric_limits<int>::max());
}

void with_pool(std::size_t threads, FunctionRef<void()> body) {
  const std::size_t workers = pool_size(threads);
  tbb::task_arena arena;
  try {
    // The calling thread fills one of the slots, so the arena holds exactly
    // `workers` threads while the call runs.
    arena.initialize(static_cast<int>(workers), 1);
  } catch (const std::exception& e) {
    fault(std::string("Failed to build the worker pool: ") + e.what());
  }
  // The calling thread takes the arena's reserved slot for the call. It may
  // hold the interpreter lock, which no worker takes, but no lock of the
  // core: a worker that waited for one would never let the call end.
  arena.execute([&] { body(); });
}

void in_default_pool(FunctionRef<void()> body) { body(); }

void parallel_for(std::size_t begin, std::size_t end, std::size_t grain,
                  FunctionRef<void(std::size_t, std::size_t)> body) {
  if (begin >= end) return;
  const std::size_t unit = grain > 0 ? grain : 1;
  interrupt::CallScope scope;  // the caller's call, or a new one owned by this thread
  interrupt::Call& call = scope.call();
  LoopOrder order;
  // Returns once every unit is done (or cancelled by the first exception).
  // While it waits, the calling thread runs units of this or another loop,
  // so it must hold no lock a unit takes and no thread-local scratch lease
  // (isolate() keeps other loops' units away).
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, unit),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      LoopOrder::Body ordered(order);
                      interrupt::WorkFor working(call);
                      // Each piece of `unit` indices is one unit of work: a
                      // stop asked for by the caller is seen before the next.
                      interrupt::in_blocks(r.begin(), r.end(), unit, body);
                    });
}

void isolate(FunctionRef<void()> body) {
  // While `body` waits inside, this thread runs only the units of loops that
  // `body` started, so a scratch lease held around it is not taken again.
  tbb::this_task_arena::isolate([&] { body(); });
}

}  // namespace kavrel::parallel
