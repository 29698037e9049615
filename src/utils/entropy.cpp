/*
 * Fills words from getrandom, looping because one call may return fewer bytes than asked and
 * retrying after EINTR; other failures throw std::system_error. entropy_u64 joins two such words,
 * words[0] as the low half.
 */
#include "utils/entropy.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace kavrel {

void fill_from_entropy(std::span<std::uint32_t> words) {
  auto* out = reinterpret_cast<unsigned char*>(words.data());
  std::size_t left = words.size_bytes();
  while (left > 0) {
    const ssize_t got = getrandom(out, left, 0);
    if (got < 0) {
      if (errno == EINTR) continue;  // a signal arrived before any byte was read
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    out += got;
    left -= static_cast<std::size_t>(got);
  }
}

std::uint64_t entropy_u64() {
  std::uint32_t words[2];
  fill_from_entropy(words);
  return (static_cast<std::uint64_t>(words[1]) << 32) | words[0];
}

}  // namespace kavrel
