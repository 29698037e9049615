// A small number per thread, for spreading per-thread counters over
// separate cache lines.
#pragma once

#include <cstddef>

namespace kavrel {

namespace thread_slot_detail {
std::size_t next_thread_slot() noexcept;
}  // namespace thread_slot_detail

/// 0, 1, 2, ... handed out to threads in the order they first ask, so that
/// concurrent workers land on different counters.
inline std::size_t thread_slot() noexcept {
  static thread_local const std::size_t slot = thread_slot_detail::next_thread_slot();
  return slot;
}

}  // namespace kavrel
