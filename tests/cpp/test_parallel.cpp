#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/parallel.hpp"

namespace kavrel {
namespace {

// A pool size the runtime cannot build (2^23 - 1 slots crashed it) is capped
// at the most threads the runtime runs at once.
TEST(WithPool, ThreadCountsBeyondTheRuntimeGetACappedPool) {
  for (const std::size_t threads :
       {std::size_t{(1u << 23) - 1}, std::size_t{(1u << 31) - 1}, std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(threads);
    std::mutex lock;  // guards ids
    std::set<std::thread::id> ids;
    std::atomic<std::uint64_t> sum{0};
    parallel::with_pool(threads, [&] {
      parallel::parallel_for(0, 2000, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) sum += i;
        std::lock_guard guard(lock);
        ids.insert(std::this_thread::get_id());
      });
    });
    EXPECT_EQ(sum, 1999u * 2000u / 2);
    EXPECT_LE(ids.size(), parallel::max_pool_threads());
  }
}

}  // namespace
}  // namespace kavrel
