// Internal faults: broken preconditions and invariants.
//
// A fault stops the operation at once. It may be thrown on a worker thread;
// the parallel runtime carries it to the calling thread, and only the Python
// binding layer catches it (it reports the source location on stderr and
// raises the package's internal-fault exception).
#pragma once

#include <exception>
#include <source_location>
#include <string>

namespace kavrel {

class Fault : public std::exception {
 public:
  explicit Fault(std::string message,
                 std::source_location where = std::source_location::current())
      : message_(std::move(message)), where_(where) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

/// Throws a Fault recording the caller's source location.
[[noreturn]] inline void fault(std::string message,
                               std::source_location where = std::source_location::current()) {
  throw Fault(std::move(message), where);
}

}  // namespace kavrel
