// Per-object borrow counters: many shared borrows, or one exclusive borrow.
//
// The counter is 0 when free, counts shared borrows, and holds kExclusive
// while an exclusive borrow is held. The interpreter lock is held for every
// call, so a conflict can only come from re-entry on one thread; the counter
// is still atomic so that it is never torn.
#pragma once

#include <atomic>
#include <cstdint>

namespace kavrel::py {

class BorrowFlag {
 public:
  static constexpr std::uint64_t kExclusive = ~std::uint64_t{0};

  bool try_shared() noexcept {
    std::uint64_t current = count_.load(std::memory_order_relaxed);
    do {
      if (current == kExclusive) return false;
    } while (!count_.compare_exchange_weak(current, current + 1, std::memory_order_acquire));
    return true;
  }
  void end_shared() noexcept { count_.fetch_sub(1, std::memory_order_release); }

  bool try_exclusive() noexcept {
    std::uint64_t expected = 0;
    return count_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire);
  }
  void end_exclusive() noexcept { count_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

/// RAII shared borrow; raises RuntimeError "Already mutably borrowed".
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag);
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() { flag_.end_shared(); }

 private:
  BorrowFlag& flag_;
};

/// RAII exclusive borrow; raises RuntimeError "Already borrowed".
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag);
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() { flag_.end_exclusive(); }

 private:
  BorrowFlag& flag_;
};

}  // namespace kavrel::py
