// A reader/writer spin lock in one 32-bit word.
//
// The HNSW graph has one lock per neighbour list and per layer, so the lock
// must be small: the word lives inside the list's own record (which starts as
// zeroed memory, the unlocked state) and is reached through std::atomic_ref.
// Locks are held only for a memory copy of one list, never across a
// distance computation, so spinning (then yielding) beats parking threads.
//
// Word layout: bit 31 = a writer holds the lock, bit 30 = a writer waits
// (new readers hold back so writers are not starved), bits 0-29 = readers.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/hnsw/backoff.hpp"

namespace kavrel::hnsw {

class RwLockWord {
 public:
  /// `word` must stay valid, 4-byte aligned and zero when first used.
  explicit RwLockWord(std::uint32_t& word) noexcept : word_(word) {}

  void lock_shared() noexcept {
    for (unsigned spins = 0;; ++spins) {
      std::uint32_t s = word_.load(std::memory_order_relaxed);
      if ((s & (kWriter | kWaiting)) == 0 &&
          word_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      spin_backoff(spins);
    }
  }

  void unlock_shared() noexcept { word_.fetch_sub(1, std::memory_order_release); }

  void lock() noexcept {
    for (unsigned spins = 0;; ++spins) {
      std::uint32_t s = word_.load(std::memory_order_relaxed);
      if ((s & ~kWaiting) == 0) {
        // Free (perhaps flagged by a waiting writer, possibly us): take it and
        // clear the flag; another waiting writer sets it again.
        if (word_.compare_exchange_weak(s, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
          return;
        }
      } else if ((s & kWaiting) == 0) {
        word_.fetch_or(kWaiting, std::memory_order_relaxed);
      }
      spin_backoff(spins);
    }
  }

  void unlock() noexcept { word_.fetch_and(~kWriter, std::memory_order_release); }

 private:
  static constexpr std::uint32_t kWriter = 1u << 31;
  static constexpr std::uint32_t kWaiting = 1u << 30;

  std::atomic_ref<std::uint32_t> word_;
};

}  // namespace kavrel::hnsw
