// An interruption poll whose answer a test scripts: it counts its calls and
// says stop once `stop_after` calls have been made (never when negative).
// ScriptedPollScope installs it, counting from zero, for its lifetime; the
// ScriptedPoll fixture holds one for the length of a test.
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

class ScriptedPollScope {
 public:
  ScriptedPollScope() noexcept {
    polls = 0;
    stop_after = -1;
    interrupt::set_poll(&scripted_poll);
  }
  ~ScriptedPollScope() { interrupt::set_poll(nullptr); }
  ScriptedPollScope(const ScriptedPollScope&) = delete;
  ScriptedPollScope& operator=(const ScriptedPollScope&) = delete;
};

class ScriptedPoll : public ::testing::Test {
 private:
  ScriptedPollScope poll_;
};

}  // namespace kavrel::testing_poll
