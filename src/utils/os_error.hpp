// Text of an operating-system failure as the package reports it:
// the system's description followed by " (os error N)".
#pragma once

#include <cstring>
#include <string>

namespace kavrel {

inline std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the message, possibly not in `buffer`.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace kavrel
