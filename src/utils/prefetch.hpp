// A hint to start loading a cache line before it is read.
#pragma once

namespace kavrel {

/// Starts loading the line holding `p` into every cache level; never faults.
/// Written as an asm statement: GCC 12 deletes a __builtin_prefetch that
/// sits alone under a condition, as the guarded prefetches of the HNSW
/// distance cache do.
inline void prefetch_line(const void* p) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p);
#endif
}

/// Starts loading the line holding `p` for writing (owned by this core),
/// so that a store to it does not wait for the line to change hands.
/// Processors without the instruction treat it as a no-op.
inline void prefetch_line_for_write(const void* p) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw (%0)" : : "r"(p));
#else
  __builtin_prefetch(p, 1);
#endif
}

}  // namespace kavrel
