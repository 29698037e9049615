// An interruption poll whose answer a test scripts: it counts its calls and
// says stop once `stop_after` calls have been made (never when negative).
// The fixture installs it for one test and removes it afterwards.
#pragma once

#include <atomic>

#include <gtest/gtest.h>

#include "utils/interrupt.hpp"

namespace kavrel::testing_poll {

inline std::atomic<int> polls{0};
inline std::atomic<int> stop_after{-1};

inline bool scripted_poll() noexcept {
  const int n = ++polls;
  const int after = stop_after.load();
  return after >= 0 && n > after;
}

class ScriptedPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    polls = 0;
    stop_after = -1;
    interrupt::set_poll(&scripted_poll);
  }
  void TearDown() override { interrupt::set_poll(nullptr); }
};

}  // namespace kavrel::testing_poll
