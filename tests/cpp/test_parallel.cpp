#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/parallel.hpp"
#include "scripted_poll.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {
namespace {

using interrupt::Interrupted;
using testing_poll::polls;
using testing_poll::stop_after;
using ParallelInterrupt = testing_poll::ScriptedPoll;

TEST(ParallelFor, CoversTheRangeOnceInUnitsOfTheGrain) {
  for (const std::size_t grain : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
    SCOPED_TRACE(grain);
    std::vector<std::atomic<int>> seen(1000);
    std::atomic<bool> unit_too_long{false};
    parallel::with_pool(4, [&] {
      parallel::parallel_for(3, seen.size(), grain, [&](std::size_t b, std::size_t e) {
        if (e - b > std::max<std::size_t>(grain, 1)) unit_too_long = true;
        for (std::size_t i = b; i < e; ++i) ++seen[i];
      });
    });
    EXPECT_FALSE(unit_too_long);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i < 3 ? 0 : 1) << i;
  }
}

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

// The two ways a parallel algorithm runs: a private pool, or the calling
// thread with the shared default pool.
using Runner = void (*)(FunctionRef<void()>);
const Runner kRunners[] = {
    [](FunctionRef<void()> body) { parallel::with_pool(4, body); },
    [](FunctionRef<void()> body) { parallel::in_default_pool(body); },
};

// The calling thread's first poll says stop. It never starts a unit; each
// worker finishes at most the unit it is in (each unit waits for the stop),
// and no other unit starts.
TEST_F(ParallelInterrupt, StopsEveryWorkerAtItsNextUnit) {
  for (const Runner run : kRunners) {
    polls = 0;
    stop_after = 0;
    std::atomic<std::size_t> started{0};
    EXPECT_THROW(run([&] {
                   parallel::parallel_for(0, 100000, 1, [&](std::size_t, std::size_t) {
                     ++started;
                     while (!interrupt::current_call()->stopped()) std::this_thread::yield();
                   });
                 }),
                 Interrupted);
    EXPECT_EQ(polls, 1);
    EXPECT_LT(started, parallel::max_pool_threads());
  }
}

TEST_F(ParallelInterrupt, NestedLoopsStopWithTheirCaller) {
  stop_after = 3;
  std::atomic<std::size_t> inner_units{0};
  EXPECT_THROW(parallel::with_pool(4, [&] {
                 parallel::parallel_for(0, 1000, 1, [&](std::size_t, std::size_t) {
                   parallel::parallel_for(0, 1000, 1, [&](std::size_t, std::size_t) { ++inner_units; });
                 });
               }),
               Interrupted);
  EXPECT_LT(inner_units, 1000u * 1000u);
  EXPECT_EQ(polls, 4);
}

TEST_F(ParallelInterrupt, LoopsRunToTheEndWhileThePollSaysGoOn) {
  std::atomic<std::size_t> units{0};
  parallel::with_pool(4, [&] {
    parallel::parallel_for(0, 500, 1, [&](std::size_t, std::size_t) { ++units; });
  });
  EXPECT_EQ(units, 500u);
  EXPECT_GT(polls, 0);
  EXPECT_EQ(interrupt::current_call(), nullptr);
}

}  // namespace
}  // namespace kavrel
