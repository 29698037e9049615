// Saves and loads a store of 10,000,000 edges over 1,000,000 nodes in both
// file formats and prints the throughput in MB/s of file size. As ceilings
// in the same run, the binary file's bytes are also written and read whole
// with one write() / read() from or into a ready buffer (what the page cache
// or the disk can take and deliver).
//
// With --keep DIR the files are left as DIR/bench.edgestr and
// DIR/bench.edgelist for edge_store_io_peer.py (numpy on the same bytes).
//
// usage: bench_edge_store_io [--keep DIR] [EDGES]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/edge_store_files.hpp"
#include "utils/chacha.hpp"

#include "timing.hpp"
#include "random_edges.hpp"

namespace {

using namespace kavrel;

constexpr int kRepeats = 5;

template <class F>
void time_it(const char* name, std::uint64_t bytes, F&& body) {
  const std::vector<double> seconds = bench::sorted_seconds(kRepeats, body);
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-34s %8.1f MB  best %7.1f ms (%7.0f MB/s)  median %7.1f ms  worst %7.1f ms\n",
              name, mb, seconds.front() * 1e3, mb / seconds.front(),
              seconds[seconds.size() / 2] * 1e3, seconds.back() * 1e3);
}

EdgeStore random_store(std::uint64_t nodes, std::uint64_t count) {
  return EdgeStore::create(nodes, bench::random_edges(nodes, count, 20240611));
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

void read_whole(const std::string& path, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
}

void write_whole(const std::string& path, const std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t put = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string keep;
  std::uint64_t count = 10'000'000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      count = std::stoull(arg);
    }
  }
  namespace fs = std::filesystem;
  const fs::path dir = keep.empty() ? fs::temp_directory_path() / "kavrel-bench-edges" : fs::path(keep);
  fs::create_directories(dir);
  const std::string binary = (dir / "bench.edgestr").string();
  const std::string text = (dir / "bench.edgelist").string();

  const EdgeStore store = random_store(1'000'000, count);
  std::printf("%llu edges, 1000000 nodes, 32-bit ids\n", static_cast<unsigned long long>(count));

  must(save_binary(store, binary), "save binary");
  must(save_text(store, text), "save text");
  const auto binary_bytes = fs::file_size(binary);
  const auto text_bytes = fs::file_size(text);

  std::vector<char> whole(binary_bytes);
  read_whole(binary, whole);
  const std::string copy = (dir / "copy.edgestr").string();
  time_it("write() whole binary file (ceiling)", binary_bytes, [&] { write_whole(copy, whole); });
  time_it("read() whole binary file (ceiling)", binary_bytes, [&] { read_whole(binary, whole); });
  fs::remove(copy);
  time_it("save .edgestr", binary_bytes, [&] { must(save_binary(store, binary), "save"); });
  time_it("load .edgestr", binary_bytes, [&] {
    const EdgeStore loaded = must(load_binary(binary), "load");
    if (loaded.size() != count) std::abort();
  });
  time_it("save .edgelist", text_bytes, [&] { must(save_text(store, text), "save"); });
  time_it("load .edgelist", text_bytes, [&] {
    const EdgeStore loaded = must(load_text(text), "load");
    if (loaded.size() != count) std::abort();
  });
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
