// The largest single allocation a piece of code asks for.
//
// The test binary replaces the global operator new (allocation_watch.cpp)
// with one that forwards to malloc and, while a LargestAllocation lives on
// the calling thread, records the largest size requested there. So a test
// can tell a loader that reserves room for a count read from a file from
// one that does not, whether or not the machine would grant the request.
#pragma once

#include <cstddef>

namespace kavrel::testing {

class LargestAllocation {
 public:
  LargestAllocation() noexcept;
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;

  /// The largest operator new request on this thread so far.
  std::size_t bytes() const noexcept { return largest_; }

 private:
  std::size_t largest_ = 0;
  std::size_t* previous_;
};

}  // namespace kavrel::testing
