// RAII handle on an open operating-system file.
//
// A File owns its descriptor exclusively (move-only) and closes it when it
// is destroyed. Every failure is returned as the system's error text
// ("No such file or directory (os error 2)"). A call that a signal
// interrupts asks interrupt::check() before it retries, and write_all asks
// it before every piece it writes, so the one thing that can be thrown here
// is interrupt::Interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "utils/result.hpp"

namespace kavrel {

/// The most one read or write of a large file moves: write_all hands the
/// system at most this much at a time, and the readers and writers of large
/// files work in pieces of this size, so that each asks the interruption
/// check at least once per MiB (about a millisecond of work).
inline constexpr std::size_t kIoPieceSize = std::size_t{1} << 20;

class File {
 public:
  /// Opens an existing file for reading.
  static Result<File> open_read(const std::string& path);

  /// Opens a file for writing, creating it (mode 0666 less the process's
  /// umask) or truncating it.
  static Result<File> create(const std::string& path);

  /// Creates a file that must not exist yet (mode 0666 less the umask).
  static Result<File> create_new(const std::string& path);

  /// Opens an existing file for writing, as it is: no creation, no
  /// truncation. Fails as create() would on the same file.
  static Result<File> open_existing(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  /// Reads up to `out.size()` bytes; 0 means end of file. Retries when
  /// interrupted by a signal, unless the interruption check says stop.
  Result<std::size_t> read_some(std::span<std::byte> out);

  /// Writes every byte of `data`, retrying short and interrupted writes, in
  /// pieces of at most kIoPieceSize. Asks the interruption check before each piece
  /// (writes to a regular file never fail with EINTR, so this is where a
  /// save sees Ctrl-C, between the buffered writes of its content).
  Result<void> write_all(std::span<const std::byte> data);

  /// The size of a regular file when it was opened; empty for pipes,
  /// devices and other files whose size says nothing about their content.
  std::optional<std::uint64_t> regular_size() const noexcept {
    if (!opened_as_) return std::nullopt;
    return opened_as_->size;
  }

  /// Whether a regular file opened for reading is no longer the one it was
  /// when opened: another size or modification time (a writer changed it in
  /// place), or another device or inode. A reader that goes over a file
  /// more than once, or in pieces, asks this at the end, so that it never
  /// takes parts of two versions for one. Always false for other files.
  bool changed_since_open() const noexcept;

  /// Moves back to the first byte, for another pass over a regular file.
  Result<void> rewind();

  /// Flushes what was written to the storage device (fsync).
  Result<void> sync();

  /// Sets the permission bits (fchmod).
  Result<void> set_mode(unsigned mode);

  /// Closes the descriptor and reports a failure of the close itself
  /// (which, for written files, can be the first sign of lost data).
  Result<void> close();

 private:
  static Result<File> open_write(const std::string& path, int flags);

  // What fstat says of a regular file.
  struct Stamp {
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t size;
    std::int64_t mtime_seconds;
    std::int64_t mtime_nanoseconds;

    friend bool operator==(const Stamp&, const Stamp&) = default;
  };

  static std::optional<Stamp> stamp_if_regular(int fd) noexcept;

  File(int fd, std::optional<Stamp> opened_as) noexcept : fd_(fd), opened_as_(opened_as) {}

  int fd_ = -1;
  std::optional<Stamp> opened_as_;  // of a regular file opened for reading
};

/// The whole content of the file at `path`. Errors: the system's text of a
/// failed open or read.
Result<std::string> read_whole_file(const std::string& path);

/// The rest of an open file, up to its end. Errors: the system's text of a
/// failed read.
Result<std::string> read_rest(File& file);

}  // namespace kavrel
