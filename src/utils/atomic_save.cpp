#include "utils/atomic_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "utils/entropy.hpp"
#include "utils/interrupt.hpp"
#include "utils/os_error.hpp"

namespace kavrel {
namespace {

// Whether the path's last component names a file, so that a sibling can be
// made beside it ("a/", "a/." and "a/.." name directories).
bool names_a_file(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  return !last.empty() && last != "." && last != "..";
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save replaces: the path itself, or the file its symbolic
// links lead to. Nothing when a link does not resolve to a path (dangling,
// or a /proc/self/fd link to an unnamed file): such a path is written in
// place.
std::optional<std::string> replaced_file(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// A fresh name in `directory` no other save picks: 64 random bits.
std::string temporary_name(const std::string& directory) {
  char hex[16];
  const auto [end, ec] = std::to_chars(hex, hex + sizeof hex, entropy_u64(), 16);
  return directory + "/.kavrel-" + std::string(hex, end) + ".tmp";
}

// Removes the temporary file when the save stops before its rename, also
// when an interruption unwinds it.
class RemoveUnlessRenamed {
 public:
  explicit RemoveUnlessRenamed(std::string path) : path_(std::move(path)) {}
  RemoveUnlessRenamed(const RemoveUnlessRenamed&) = delete;
  RemoveUnlessRenamed& operator=(const RemoveUnlessRenamed&) = delete;
  ~RemoveUnlessRenamed() {
    if (!renamed_) ::unlink(path_.c_str());
  }

  Result<void> rename_to(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    renamed_ = true;
    return {};
  }

  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
  bool renamed_ = false;
};

Result<void> write_in_place(const std::string& path, FunctionRef<Result<void>(File&)> write) {
  auto file = File::create(path);
  if (!file) return forward_error(file);
  if (auto written = write(*file); !written) return written;
  return file->close();
}

// Makes the rename itself durable. Best effort: the new file is already in
// place, and a file system that cannot sync a directory leaves that to its
// own flush.
void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> save_atomically(const std::string& path, FunctionRef<Result<void>(File&)> write) {
  if (path.find('\0') != std::string::npos || !names_a_file(path)) return write_in_place(path, write);
  const std::optional<std::string> target = replaced_file(path);
  if (!target) return write_in_place(path, write);

  std::optional<unsigned> mode;  // of the file replaced
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return write_in_place(*target, write);
    // A file that could not be written in place is not replaced either:
    // same refusal, same error.
    auto existing = File::open_existing(*target);
    if (!existing) return forward_error(existing);
    static_cast<void>(existing->close());
    mode = static_cast<unsigned>(info.st_mode & 07777);
  } else if (errno != ENOENT) {
    return write_in_place(*target, write);  // fails as the in-place create did
  }

  const std::string directory = directory_of(*target);
  if (mode && ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return write_in_place(*target, write);  // the file may be written, its directory not
  }
  const std::string temporary = temporary_name(directory);
  auto file = File::create_new(temporary);
  if (!file) return forward_error(file);
  RemoveUnlessRenamed guard(temporary);
  if (mode) {
    if (auto set = file->set_mode(*mode); !set) return set;
  }
  if (auto written = write(*file); !written) return written;
  if (auto synced = file->sync(); !synced) return synced;
  if (auto closed = file->close(); !closed) return closed;
  // The last point where a stop keeps the earlier file. Once renamed, the
  // new file is in place and the save has succeeded: nothing checks after
  // the rename, so a stop asked for from then on is the caller's to see.
  interrupt::check();
  if (auto renamed = guard.rename_to(*target); !renamed) return renamed;
  sync_directory(directory);
  return {};
}

}  // namespace kavrel
