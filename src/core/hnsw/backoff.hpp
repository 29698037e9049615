// The wait step of the HNSW build's spin loops (list locks, cache buckets).
//
// Those locks are held for a few memory moves, so a waiter first spins with
// the processor's pause hint. After that it yields: the holder may have been
// preempted (more workers than cores, or a loaded machine), and a waiter
// that kept spinning would burn its whole time slice while the holder waits
// for a core.
#pragma once

#include <thread>

namespace kavrel::hnsw {

/// Waits a little; `spins` counts the earlier waits of this acquisition.
inline void spin_backoff(unsigned spins) noexcept {
  if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

}  // namespace kavrel::hnsw
