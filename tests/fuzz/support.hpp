// What the fuzz targets share: a file that lives in memory only (memfd) but
// has a path, so the targets drive the real path-taking loaders without a
// disk, and the check that stops the run when a property does not hold.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace kavrel::fuzz {

// The content is replaced for every input; the path opens it anew at offset 0.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("kavrel-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  /// The path that opens this file anew (at offset 0).
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  /// Replaces the content with `bytes`.
  void assign(std::span<const std::uint8_t> bytes) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(done));
      if (put <= 0) std::abort();
      done += static_cast<std::size_t>(put);
    }
  }

  /// The whole content.
  std::string content() const {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
      if (got < 0) std::abort();
      if (got == 0) return out;
      out.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  int fd_;
};

/// Stops the run with a message when a property does not hold; libFuzzer
/// then saves the input as a crash artifact.
inline void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
  }
}

}  // namespace kavrel::fuzz
