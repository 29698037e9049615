#include "utils/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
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

}  // namespace

std::optional<File::Stamp> File::stamp_if_regular(int fd) noexcept {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
               static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
               static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

bool File::changed_since_open() const noexcept {
  return opened_as_ && stamp_if_regular(fd_) != opened_as_;
}

Result<File> File::open_read(const std::string& path) {
  if (path.find('\0') != std::string::npos) return refuse_nul_path();
  const int fd = open_retrying(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return File(fd, stamp_if_regular(fd));
}

Result<File> File::create(const std::string& path) {
  return open_write(path, O_CREAT | O_TRUNC);
}

Result<File> File::create_new(const std::string& path) { return open_write(path, O_CREAT | O_EXCL); }

Result<File> File::open_existing(const std::string& path) { return open_write(path, 0); }

Result<File> File::open_write(const std::string& path, int flags) {
  if (path.find('\0') != std::string::npos) return refuse_nul_path();
  const int fd = open_retrying(path, O_WRONLY | O_CLOEXEC | flags);
  if (fd < 0) return fail(os_error_text(errno));
  return File(fd, std::nullopt);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), opened_as_(other.opened_as_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    opened_as_ = other.opened_as_;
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
    // A write to a regular file is never interrupted by a signal, so one
    // long write would hold Ctrl-C off until it ended: the check comes
    // before each piece (and after a write that a signal interrupted).
    interrupt::check();
    const ssize_t put = ::write(fd_, data.data(), std::min(data.size(), kIoPieceSize));
    if (put < 0) {
      if (errno != EINTR) return fail(os_error_text(errno));
      continue;
    }
    if (put == 0) return fail("failed to write whole buffer");
    data = data.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Result<void> File::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> File::sync() {
  // fsync is not restarted after a signal: the data may be only partly on
  // disk, so an interruption asks whether to stop and then syncs again.
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
    interrupt::check();
  }
  return {};
}

Result<void> File::set_mode(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> File::close() {
  const int fd = std::exchange(fd_, -1);
  // The descriptor is released even when close reports an error; retrying
  // after EINTR could close a descriptor another thread has just opened.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
  return {};
}

Result<std::string> read_whole_file(const std::string& path) {
  Result<File> file = File::open_read(path);
  if (!file) return forward_error(file);
  return read_rest(*file);
}

// A regular file's size sizes the buffer (one spare byte, so that end of
// file is seen without growing it); the loop still reads to end of file,
// doubling the buffer when it fills, so a file that grows or reports no size
// is read whole. The buffer is never zero-filled first.
Result<std::string> read_rest(File& file) {
  std::string content;
  std::size_t filled = 0;
  std::size_t capacity = static_cast<std::size_t>(file.regular_size().value_or(0)) + 1;
  for (;;) {
    std::optional<Error> failure;
    std::exception_ptr thrown;  // must not leave resize_and_overwrite's operation
    bool at_end = false;
    content.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
      try {
        while (filled < size) {
          const Result<std::size_t> got =
              file.read_some(std::as_writable_bytes(std::span(data + filled, size - filled)));
          if (!got) {
            failure = got.error();
            break;
          }
          if (*got == 0) {
            at_end = true;
            break;
          }
          filled += *got;
        }
      } catch (...) {
        thrown = std::current_exception();  // an interruption of the read
      }
      return filled;
    });
    if (thrown) std::rethrow_exception(thrown);
    if (failure) return fail(std::move(*failure));
    if (at_end) return content;
    capacity *= 2;
  }
}

}  // namespace kavrel
