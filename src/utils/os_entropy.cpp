#include "utils/os_entropy.hpp"

#include <sys/random.h>

#include <cerrno>

#include "utils/fault.hpp"
#include "utils/os_error.hpp"

namespace kavrel {

std::uint64_t os_entropy_u64() {
  std::uint64_t value = 0;
  for (;;) {
    // Eight bytes never come back short (the call returns whole requests
    // up to 256 bytes), but it can be interrupted by a signal.
    const ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    if (got < 0 && errno != EINTR) fault("no entropy from the operating system: " + os_error_text(errno));
  }
}

}  // namespace kavrel
