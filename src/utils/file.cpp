#include "utils/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "utils/interrupt.hpp"
#include "utils/os_error.hpp"

namespace kavrel {
namespace {

// A path with an embedded NUL would silently name a different file once
// handed to the system as a C string, so it is refused instead.
Result<File> refuse_nul_path() { return fail("path contains a NUL byte"); }

// open(2), retried when a signal interrupts it. An open can block for good
// (a FIFO without a writer), so each interruption first asks whether the
// call should stop; a Ctrl-C then ends the wait instead of being swallowed.
int open_retrying(const std::string& path, int flags) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
    interrupt::check();
  }
}

std::optional<std::uint64_t> size_if_regular(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

Result<File> File::open_read(const std::string& path) {
  if (path.find('\0') != std::string::npos) return refuse_nul_path();
  const int fd = open_retrying(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return File(fd, size_if_regular(fd));
}

Result<File> File::create(const std::string& path) {
  if (path.find('\0') != std::string::npos) return refuse_nul_path();
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return File(fd, std::nullopt);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), regular_size_(other.regular_size_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    regular_size_ = other.regular_size_;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> File::read_some(std::span<std::byte> out) {
  while (true) {
    const ssize_t got = ::read(fd_, out.data(), out.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(os_error_text(errno));
    interrupt::check();
  }
}

Result<void> File::write_all(std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd_, data.data(), data.size());
    if (put < 0) {
      if (errno != EINTR) return fail(os_error_text(errno));
      interrupt::check();
      continue;
    }
    if (put == 0) return fail("failed to write whole buffer");
    data = data.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Result<void> File::close() {
  const int fd = std::exchange(fd_, -1);
  // The descriptor is released even when close reports an error; retrying
  // after EINTR could close a descriptor another thread has just opened.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
  return {};
}

}  // namespace kavrel
