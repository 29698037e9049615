/*
 * Tests the interruption checks through a scripted poll fixture, where `polls` counts the polls
 * made and `stop_after` picks the zero-based poll that answers stop. The tests cover plain checks
 * on the calling thread, worker threads that share a call's stopped state, nested call scopes,
 * block and ticker helpers that check at fixed intervals, and a file open that keeps failing with
 * EINTR. Each test sets `stop_after` and then counts polls to show exactly which check threw.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scripted_poll.hpp"
#include "utils/file.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {
namespace {

using interrupt::Interrupted;

using testing_poll::polls;
using testing_poll::stop_after;
using Interrupt = testing_poll::ScriptedPoll;

TEST(InterruptWithoutPoll, CheckNeverStops) {
  // With no poll installed, check has nothing to ask, so it never throws, even inside a call
  // scope.
  interrupt::set_poll(nullptr);
  EXPECT_NO_THROW(interrupt::check());
  interrupt::CallScope scope;
  EXPECT_NO_THROW(interrupt::check());
}

TEST_F(Interrupt, CallingThreadPollsAndStopsWhenTheAnswerIsYes) {
  EXPECT_NO_THROW(interrupt::check());
  EXPECT_EQ(polls, 1);
  // One poll has already been made, so index 1 is the next poll, and that one says stop.
  stop_after = 1;
  EXPECT_THROW(interrupt::check(), Interrupted);
}

TEST_F(Interrupt, WorkersNeverPollAndStopWithTheirCall) {
  // Workers join this call through WorkFor and only read its stopped flag, so they leave `polls`
  // at zero.
  interrupt::CallScope scope;
  interrupt::Call& call = scope.call();
  const auto on_worker = [&] {
    bool threw = false;
    std::thread worker([&] {
      interrupt::WorkFor unit(call);
      try {
        interrupt::check();
      } catch (const Interrupted&) {
        threw = true;
      }
    });
    worker.join();
    return threw;
  };
  EXPECT_FALSE(on_worker());
  EXPECT_EQ(polls, 0);

  // No poll has been made yet, so index 0 makes the very next poll say stop.
  stop_after = 0;
  EXPECT_THROW(interrupt::check(), Interrupted);
  EXPECT_TRUE(call.stopped());
  EXPECT_TRUE(on_worker());
  // A stopped call does not poll again: the first answer stands.
  EXPECT_THROW(interrupt::check(), Interrupted);
  EXPECT_EQ(polls, 1);
}

TEST_F(Interrupt, NestedScopesJoinTheOuterCall) {
  interrupt::CallScope outer;
  {
    interrupt::CallScope inner;
    EXPECT_EQ(&inner.call(), &outer.call());
  }
  EXPECT_EQ(interrupt::current_call(), &outer.call());
}

TEST_F(Interrupt, BlocksCoverTheRangeOnceWithACheckBeforeEach) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
  // Ten items in blocks of four give [0,4), [4,8) and [8,10), with one poll before each block, so
  // three polls.
  interrupt::in_blocks(10, 4, [&](std::uint64_t begin, std::uint64_t end) { blocks.emplace_back(begin, end); });
  EXPECT_EQ(blocks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 4}, {4, 8}, {8, 10}}));
  EXPECT_EQ(polls, 3);
  // An empty range makes no block and therefore no poll.
  interrupt::in_blocks(0, 4, [&](std::uint64_t, std::uint64_t) { ADD_FAILURE() << "a block of nothing"; });
  EXPECT_EQ(polls, 3);
  // A range that does not start at 0 is cut from its own start.
  blocks.clear();
  interrupt::in_blocks(5, 14, 4, [&](std::uint64_t begin, std::uint64_t end) { blocks.emplace_back(begin, end); });
  EXPECT_EQ(blocks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 9}, {9, 13}, {13, 14}}));
  EXPECT_EQ(polls, 6);
  interrupt::in_blocks(7, 7, 4, [&](std::uint64_t, std::uint64_t) { ADD_FAILURE() << "a block of nothing"; });
  EXPECT_EQ(polls, 6);

  polls = 0;
  // The first block's check passes and the second one throws, so only {0, 4} is recorded.
  stop_after = 1;
  blocks.clear();
  EXPECT_THROW(interrupt::in_blocks(10, 4, [&](std::uint64_t begin, std::uint64_t end) { blocks.emplace_back(begin, end); }),
               Interrupted);
  EXPECT_EQ(blocks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 4}}));
}

TEST_F(Interrupt, TickerChecksOnceEvery4096Steps) {
  interrupt::Ticker ticker;
  // The loop runs three full cycles of 4096 steps plus 100 more, which gives three polls.
  for (int i = 0; i < 3 * 4096 + 100; ++i) ticker.step();
  EXPECT_EQ(polls, 3);
  stop_after = 3;
  // These steps bring the fourth cycle to 4095, so the next step makes the fourth poll, index 3,
  // and that poll throws.
  for (int i = 0; i < 4096 - 101; ++i) ticker.step();
  EXPECT_THROW(ticker.step(), Interrupted);
}

void ignore_signal(int) {}

// A FIFO that nobody opens for writing blocks open(2). A signal handler
// installed without SA_RESTART makes the open fail with EINTR, as the
// interpreter's handlers do.
class InterruptedOpen : public Interrupt {
 protected:
  void SetUp() override {
    fifo_ = std::filesystem::temp_directory_path() /
            ("kavrel-interrupt-" + std::to_string(::getpid()) + ".fifo");
    std::filesystem::remove(fifo_);
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    struct sigaction action {};
    action.sa_handler = &ignore_signal;
    // `sa_flags` stays zero, so there is no SA_RESTART. `previous_` keeps the old handler for
    // TearDown to restore.
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
  }
  void TearDown() override {
    ::sigaction(SIGUSR1, &previous_, nullptr);
    std::filesystem::remove(fifo_);
  }

  // Signals `target` every 20 ms until `done`.
  std::thread keep_signalling(pthread_t target, const std::atomic<bool>& done) {
    // `done` is captured by reference, so the caller must set it and join the thread before `done`
    // goes out of scope.
    return std::thread([target, &done] {
      while (!done) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }

  std::filesystem::path fifo_;
  struct sigaction previous_ {};
};

TEST_F(InterruptedOpen, StopsWhenTheCheckSaysSo) {
  // Each EINTR leads to a check. Two checks let the open retry, and the third throws, so `polls`
  // ends at 3.
  stop_after = 2;
  std::atomic<bool> done{false};
  std::thread signaller = keep_signalling(::pthread_self(), done);
  EXPECT_THROW((void)File::open_read(fifo_.string()), Interrupted);
  done = true;
  signaller.join();
  EXPECT_EQ(polls, 3);
}

TEST_F(InterruptedOpen, RetriesWhileTheCheckSaysGoOn) {
  std::atomic<bool> done{false};
  std::thread signaller = keep_signalling(::pthread_self(), done);
  std::thread writer([&] {
    while (polls < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int fd = ::open(fifo_.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  });
  auto file = File::open_read(fifo_.string());
  done = true;
  signaller.join();
  writer.join();
  EXPECT_TRUE(file.has_value());
  // More signals can land before the writer opens, so there may be more than three polls.
  EXPECT_GE(polls, 3);
}

}  // namespace
}  // namespace kavrel
