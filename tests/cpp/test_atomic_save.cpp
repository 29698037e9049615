// Atomic saves: a failed or interrupted save leaves the earlier file whole
// and no temporary file behind; a successful one replaces the file the path
// leads to, keeping links and permission bits; errors are those of a plain
// create-and-write. The same holds for every saver that uses it: edge
// stores of both kinds and HNSW index files.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/edge_store_files.hpp"
#include "core/hnsw/hnsw_index.hpp"
#include "core/hnsw/mod.hpp"
#include "hnsw_test_kernel.hpp"
#include "scripted_poll.hpp"
#include "temp_dir.hpp"
#include "utils/atomic_save.hpp"
#include "utils/interrupt.hpp"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

class AtomicSave : public testing::TempDirTest {
 protected:
  /// Saves `content` through the helper.
  Result<void> save(const std::string& name, const std::string& content) {
    return save_atomically(path(name),
                           [&](File& file) { return file.write_all(std::as_bytes(std::span(content))); });
  }
};

/// Writes what `content` holds, then fails as a full disk would.
Result<void> write_then_fail(File& file, const std::string& content) {
  if (auto written = file.write_all(std::as_bytes(std::span(content))); !written) return written;
  return fail("No space left on device (os error 28)");
}

TEST_F(AtomicSave, ReplacesTheFileAndLeavesNothingElse) {
  ASSERT_TRUE(save("a.bin", "first").has_value());
  ASSERT_TRUE(save("a.bin", "second, longer").has_value());
  EXPECT_EQ(read_file(path("a.bin")), "second, longer");
  ASSERT_TRUE(save("a.bin", "").has_value());
  EXPECT_EQ(read_file(path("a.bin")), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"a.bin"});
}

TEST_F(AtomicSave, FailureOrInterruptionKeepsTheEarlierFile) {
  write_file(path("a.bin"), "earlier");
  const std::string big(100000, 'x');
  const auto failed = save_atomically(path("a.bin"), [&](File& f) { return write_then_fail(f, big); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "No space left on device (os error 28)");
  EXPECT_EQ(read_file(path("a.bin")), "earlier");

  struct Stop {};
  EXPECT_THROW(save_atomically(path("a.bin"),
                               [&](File& f) -> Result<void> {
                                 static_cast<void>(f.write_all(std::as_bytes(std::span(big))));
                                 throw Stop{};
                               }),
               Stop);
  EXPECT_EQ(read_file(path("a.bin")), "earlier");

  // A new file that fails is not left half-written either.
  EXPECT_FALSE(save_atomically(path("b.bin"), [&](File& f) { return write_then_fail(f, big); }).has_value());
  EXPECT_EQ(entries(), std::vector<std::string>{"a.bin"});
}

TEST_F(AtomicSave, KeepsPermissionBitsAndFollowsLinks) {
  write_file(path("a.bin"), "earlier");
  ASSERT_EQ(::chmod(path("a.bin").c_str(), 0604), 0);
  fs::create_symlink("a.bin", path("link.bin"));
  ASSERT_TRUE(save("link.bin", "new").has_value());
  EXPECT_TRUE(fs::is_symlink(path("link.bin")));
  EXPECT_EQ(read_file(path("a.bin")), "new");
  struct stat info {};
  ASSERT_EQ(::stat(path("a.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.bin", "link.bin"}));

  // A link that leads nowhere is written through, creating its target.
  fs::create_symlink("target.bin", path("dangling.bin"));
  ASSERT_TRUE(save("dangling.bin", "made").has_value());
  EXPECT_TRUE(fs::is_symlink(path("dangling.bin")));
  EXPECT_EQ(read_file(path("target.bin")), "made");
}

TEST_F(AtomicSave, WhatIsNotARegularFileIsWrittenInPlace) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // A reader, so that opening the pipe for writing does not wait.
  const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(save("pipe", "through").has_value());
  char buffer[16] = {};
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer), "through");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(path("pipe")));
}

TEST_F(AtomicSave, ErrorsAreThoseOfAPlainCreate) {
  fs::create_directory(path("dir"));
  const struct {
    std::string name;
    const char* error;
  } cases[] = {
      {"missing/a.bin", "No such file or directory (os error 2)"},
      {"dir", "Is a directory (os error 21)"},
      {"dir/", "Is a directory (os error 21)"},
      {std::string("a\0b", 3), "path contains a NUL byte"},
  };
  for (const auto& c : cases) {
    const auto saved = save(c.name, "x");
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error().message, c.error) << c.name;
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"dir"});
  EXPECT_TRUE(fs::is_empty(path("dir")));
}

// Runs `check` (true when it holds) where permissions bind: directly, or,
// for the superuser, whom they do not bind, in a child process under the
// unprivileged id 65534. Its failures are printed by the child.
template <class Check>
void expect_as_unprivileged(const std::string& dir, Check check) {
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  fs::permissions(dir, fs::perms::all);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

/// Prints a failed expectation of a child process; its value.
bool holds(bool value, const char* what) {
  if (!value) std::fprintf(stderr, "does not hold: %s\n", what);
  return value;
}

TEST_F(AtomicSave, ReadOnlyDirectoryRefusesAsBeforeAndKeepsTheFile) {
  expect_as_unprivileged(dir_.string(), [&] {
    fs::create_directory(path("ro"));
    write_file(path("ro/kept.bin"), "earlier");
    ::chmod(path("ro/kept.bin").c_str(), 0444);
    ::chmod(path("ro").c_str(), 0555);
    bool ok = holds(save("ro/new.bin", "x").error().message == "Permission denied (os error 13)", "new file");
    ok &= holds(save("ro/kept.bin", "x").error().message == "Permission denied (os error 13)", "kept file");
    ok &= holds(read_file(path("ro/kept.bin")) == "earlier", "kept content");
    // A writable file in that directory is still written, in place.
    ::chmod(path("ro").c_str(), 0755);
    ::chmod(path("ro/kept.bin").c_str(), 0644);
    ::chmod(path("ro").c_str(), 0555);
    ok &= holds(save("ro/kept.bin", "new").has_value(), "in-place save");
    ok &= holds(read_file(path("ro/kept.bin")) == "new", "in-place content");
    ::chmod(path("ro").c_str(), 0755);
    return ok;
  });
}

// While it lives, files cannot grow beyond `bytes`: a write past that
// fails with EFBIG ("File too large") instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_handler_;
};

hnsw::HNSWIndex index_of(std::uint64_t edges) {
  hnsw::HNSWIndex index{};
  index.dataset_size = 2;
  for (std::uint64_t i = 0; i < edges; ++i) index.proximity_edges.push_back({0, 1, 0.25f});
  return index;
}

// A live state with about `edges` proximity edges, saved straight from the
// state rather than from a snapshot.
Result<void> save_state_with(std::uint64_t edges, const std::string& path) {
  std::uint64_t items = 2;
  while (items * (items - 1) / 2 < edges) ++items;
  namespace fake = hnsw::testing;
  hnsw::HNSWState<fake::Point, fake::CountingKernel> state(fake::random_points(items, 1), fake::CountingKernel{},
                                                           hnsw::HNSWConfig{});
  for (hnsw::NodeId i = 0, j = 1; edges > 0; --edges) {
    state.proximity_edges().insert(i, j, 0.25f);
    if (++j == items) j = ++i + 1;
  }
  return state.save(path);
}

// Every saver of the package, and what it loads back from a path.
struct Saver {
  const char* name;
  std::function<Result<void>(const std::string&, std::size_t)> save;  // a file of about `size` units
  std::function<std::string(const std::string&)> load;                 // a description of what loads
};

const std::vector<Saver>& savers() {
  static const std::vector<Saver> all = {
      {"s.edgestr",
       [](const std::string& p, std::size_t n) {
         return save_edge_store(EdgeStore::create(2, std::vector<Edge>(n, {0, 1, 0.5f})), p);
       },
       [](const std::string& p) { return edge_store_str(load_edge_store(p).value()); }},
      {"s.edgelist",
       [](const std::string& p, std::size_t n) {
         return save_edge_store(EdgeStore::create(2, std::vector<Edge>(n, {0, 1, 0.5f})), p);
       },
       [](const std::string& p) { return edge_store_str(load_edge_store(p).value()); }},
      {"s.hnsw", [](const std::string& p, std::size_t n) { return hnsw::save_index(index_of(n), p); },
       [](const std::string& p) { return hnsw::short_text(hnsw::load_index(p).value()); }},
      {"state.hnsw", [](const std::string& p, std::size_t n) { return save_state_with(n, p); },
       [](const std::string& p) { return hnsw::short_text(hnsw::load_index(p).value()); }},
  };
  return all;
}

TEST_F(AtomicSave, AFailingWriteOfEverySaverLeavesTheEarlierFileLoadable) {
  for (const Saver& saver : savers()) {
    const std::string file = path(saver.name);
    ASSERT_TRUE(saver.save(file, 3).has_value()) << saver.name;
    const std::string before = saver.load(file);
    const std::string bytes = read_file(file);
    {
      const FileSizeLimit limit(4096);
      const auto saved = saver.save(file, 10000);
      ASSERT_FALSE(saved.has_value()) << saver.name;
      EXPECT_EQ(saved.error().message, "File too large (os error 27)") << saver.name;
    }
    EXPECT_EQ(read_file(file), bytes) << saver.name;
    EXPECT_EQ(saver.load(file), before) << saver.name;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"s.edgelist", "s.edgestr", "s.hnsw", "state.hnsw"}));
}

// The interruption poll says stop after a scripted number of checks.
class InterruptedSave : public AtomicSave {
 private:
  testing_poll::ScriptedPollScope poll_;
};

// Writes to a regular file never fail with EINTR, so a save checks between
// its buffered writes and once more before the rename: a stop at any of
// those checks leaves the earlier file and no temporary one, and a save
// whose checks all say go on has succeeded, with no check after the rename.
TEST_F(InterruptedSave, EverySaverStopsAtEachCheckBeforeTheRenameAndKeepsTheEarlierFile) {
  using testing_poll::polls;
  using testing_poll::stop_after;
  // Megabytes of content; making it checks nothing, so only the save's
  // own checks are counted.
  constexpr std::size_t kUnits = 200000;
  const auto load = [](const std::string& p) {
    stop_after = -1;  // loading may check too
    return read_file(p);
  };
  for (const Saver& saver : savers()) {
    const std::string name = saver.name;
    const auto save = [&](const std::string& p, bool large) { return saver.save(p, large ? kUnits : 3); };
    SCOPED_TRACE(name);
    const std::string file = path(name);
    ASSERT_TRUE(save(file, false).has_value());
    const std::string before = load(file);

    // The checks of a whole save, counted on a file of its own.
    const std::string counted = path("counted-" + name);
    polls = 0;
    ASSERT_TRUE(save(counted, true).has_value());
    const int checks = polls;
    EXPECT_GE(checks, 3);  // at least two writes and the check before the rename
    const std::string after = load(counted);
    std::filesystem::remove(counted);

    for (const int stop : {0, 1, checks / 2, checks - 1}) {
      SCOPED_TRACE(stop);
      polls = 0;
      stop_after = stop;
      EXPECT_THROW(static_cast<void>(save(file, true)), interrupt::Interrupted);
      EXPECT_EQ(polls, stop + 1);  // stopped at the first check that said so
      EXPECT_TRUE(load(file) == before);  // (not EXPECT_EQ: megabytes of output when it fails)
      EXPECT_EQ(entries(), std::vector<std::string>{name});
    }
    // Every check said go on: the save is done, and a stop asked for after
    // its last check is not seen by it.
    polls = 0;
    stop_after = checks;
    ASSERT_TRUE(save(file, true).has_value());
    EXPECT_EQ(polls, checks);
    EXPECT_TRUE(load(file) == after);
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    std::filesystem::remove(file);
  }
}

}  // namespace
}  // namespace kavrel
