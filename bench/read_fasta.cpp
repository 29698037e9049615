// Throughput of read_fasta on about 100 MB of protein FASTA (seeded random
// letters, 60-letter lines, UniProt-like headers), next to a plain read of
// the same file into memory, the ceiling for any reader. Each is timed with
// the file in the page cache (warm) and after asking the kernel to drop the
// file's pages (cold, the disk's speed).
//
// usage: bench_read_fasta [PATH [MEGABYTES]]   (default /tmp/kavrel-bench.fasta, 100)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "utils/chacha.hpp"
#include "utils/read_fasta.hpp"

namespace {

using namespace kavrel;
using Clock = std::chrono::steady_clock;

constexpr int kRepeats = 5;
constexpr char kAminoAcids[] = "ACDEFGHIKLMNPQRSTVWY";

std::size_t write_fasta(const std::string& path, std::size_t target_bytes) {
  ChaCha12Rng rng = ChaCha12Rng::from_seed(1);
  std::string text;
  text.reserve(target_bytes + 4096);
  for (std::uint64_t record = 0; text.size() < target_bytes; ++record) {
    text += ">sp|P" + std::to_string(100000 + record) + "|PROT" + std::to_string(record) +
            "_HUMAN Protein " + std::to_string(record) + " OS=Homo sapiens OX=9606\n";
    const std::uint64_t length = 50 + rng.below(800);
    for (std::uint64_t i = 0; i < length; ++i) {
      text += kAminoAcids[rng.below(20)];
      if (i % 60 == 59 || i + 1 == length) text += '\n';
    }
  }
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  return text.size();
}

void drop_from_page_cache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// open, one buffer of the file's size, read to end of file.
std::string plain_read(const std::string& path, std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  std::string content(size, '\0');
  std::size_t filled = 0;
  for (ssize_t got; filled < size && (got = ::read(fd, content.data() + filled, size - filled)) > 0;) {
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  content.resize(filled);
  return content;
}

template <class F>
void time_it(const char* name, const std::string& path, double megabytes, bool cold, F&& body) {
  std::vector<double> rates;
  for (int r = 0; r < kRepeats; ++r) {
    if (cold) drop_from_page_cache(path);
    const auto start = Clock::now();
    const auto result = body();  // freed after the clock stops: the caller keeps what it reads
    rates.push_back(megabytes / std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(rates.begin(), rates.end());
  std::printf("%-28s %-5s %8.0f - %8.0f MB/s (median %.0f)\n", name, cold ? "cold" : "warm",
              rates.front(), rates.back(), rates[rates.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/kavrel-bench.fasta";
  const std::size_t megabytes = argc > 2 ? std::stoul(argv[2]) : 100;
  const std::size_t bytes = write_fasta(path, megabytes * 1'000'000);
  const double mb = static_cast<double>(bytes) / 1e6;

  const auto records = read_fasta(path);
  if (!records) {
    std::fprintf(stderr, "read_fasta failed: %s\n", records.error().message.c_str());
    return 1;
  }
  std::printf("%s: %.1f MB, %zu records\n", path.c_str(), mb, records->size());

  for (const bool cold : {false, true}) {
    time_it("plain read into memory", path, mb, cold, [&] { return plain_read(path, bytes); });
    time_it("read_fasta", path, mb, cold, [&] { return read_fasta(path); });
  }
  return 0;
}
