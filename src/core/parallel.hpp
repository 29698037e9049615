// The one facade over the data-parallel runtime (oneTBB).
//
// Algorithms call these functions and never include TBB headers. An
// exception (a Fault, say) thrown by a body on a worker cancels the remaining
// work and is rethrown unchanged on the calling thread.
//
// Every loop can be interrupted (Ctrl-C): before each unit of work the
// thread running it asks interrupt::check(), which polls on the calling
// thread and reads the call's stop flag on the workers (see
// utils/interrupt.hpp). A stop throws interrupt::Interrupted, which unwinds
// like a Fault: the remaining units are skipped and nothing is returned.
// A body whose single unit runs long may call interrupt::check() itself.
#pragma once

#include <cstddef>

#include "utils/function_ref.hpp"

namespace kavrel::parallel {

/// One worker per logical processor, as the runtime counts them.
std::size_t default_concurrency();

/// The most workers a pool can have: the runtime's maximum allowed
/// parallelism, one per logical processor unless the process set a lower
/// global limit. The runtime never runs more threads than this at once.
std::size_t max_pool_threads();

/// Runs `body` inside a private pool of `threads` workers built for this
/// call (0 = default_concurrency(); more than max_pool_threads() are capped
/// there, since the runtime would not run them and a pool sized far beyond
/// it exhausts memory or crashes the runtime) and shuts the pool down
/// before returning. Faults with "Failed to build the worker pool: ..."
/// when the runtime cannot create it.
void with_pool(std::size_t threads, FunctionRef<void()> body);

/// Runs `body` with the runtime's shared default pool.
void in_default_pool(FunctionRef<void()> body);

/// Splits [begin, end) into units of `grain` indices (the last may be
/// shorter) and calls `body(unit_begin, unit_end)` for each, balanced by work
/// stealing, in the pool that the calling code runs in. Checks for an
/// interruption before every unit.
void parallel_for(std::size_t begin, std::size_t end, std::size_t grain,
                  FunctionRef<void(std::size_t, std::size_t)> body);

/// Runs `body` so that the calling thread does not pick up unrelated tasks
/// while it waits inside (needed around code that holds thread-local scratch).
void isolate(FunctionRef<void()> body);

}  // namespace kavrel::parallel
