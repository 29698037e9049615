/*
 * Each thread takes the next value of one process-wide counter; relaxed order suffices because
 * only uniqueness matters.
 */
#include "utils/thread_slot.hpp"

#include <atomic>

namespace kavrel::thread_slot_detail {

std::size_t next_thread_slot() noexcept {
  static std::atomic<std::size_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kavrel::thread_slot_detail
