#include "core/parallel.hpp"

#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "utils/fault.hpp"

namespace kavrel::parallel {

std::size_t default_concurrency() {
  const int n = tbb::info::default_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

void with_pool(std::size_t threads, FunctionRef<void()> body) {
  const std::size_t workers = threads > 0 ? threads : default_concurrency();
  tbb::task_arena arena;
  try {
    if (workers > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      throw std::length_error("requested " + std::to_string(workers) + " threads");
    }
    // The calling thread fills one of the slots, so the arena holds exactly
    // `workers` threads while the call runs.
    arena.initialize(static_cast<int>(workers), 1);
  } catch (const std::exception& e) {
    fault(std::string("Failed to build the worker pool: ") + e.what());
  }
  arena.execute([&] { body(); });
}

void in_default_pool(FunctionRef<void()> body) { body(); }

void parallel_for(std::size_t begin, std::size_t end, std::size_t grain,
                  FunctionRef<void(std::size_t, std::size_t)> body) {
  if (begin >= end) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain > 0 ? grain : 1),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

void isolate(FunctionRef<void()> body) {
  tbb::this_task_arena::isolate([&] { body(); });
}

}  // namespace kavrel::parallel
