// Result of a core operation that can fail for an expected reason.
//
// The error carries only its display text; which Python exception it becomes
// is decided by the binding of each operation, not here.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kavrel {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

/// Moves the error out of a failed result, to be returned by a function whose
/// result has another value type:  if (!file) return forward_error(file);
template <class T>
std::unexpected<Error> forward_error(Result<T>& failed) {
  return std::unexpected<Error>(std::move(failed.error()));
}

}  // namespace kavrel
