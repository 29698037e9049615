// exact_edges and exact_nearest_neighbors over real Morgan fingerprints at
// 1 and 8 threads (best of 3), with the d < 0.5 edge counts to set against
// the ceilings' and the peak resident memory of the process.
//
// usage: bench_exact_search BITS_FILE COUNTS_FILE [threads ...]   ("-" skips a file)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/exact/exact_edges.hpp"
#include "core/exact/exact_nearest_neighbors.hpp"
#include "fingerprint_files.hpp"
#include "kernels/molecules/tanimoto.hpp"

namespace {

// ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MiB. It is the process's peak so
// far and never drops, so each BENCH line includes the memory of the file loads and of every run
// before it.
long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

template <class T>
void edges(const char* kernel, const std::string& dataset, std::span<const T> data, std::size_t threads) {
  std::size_t count = 0;
  // Best of three runs; `count` keeps the edge count from the last run, which is the same each
  // time for the same data.
  const double s = bench::best_seconds(3, [&] {
    count = kavrel::exact_edges(data, kavrel::Tanimoto{}, 0.5f, threads, nullptr).size();
  });
  // Every unordered pair is compared once, n(n-1)/2: for example, 1,000 fingerprints give 499,500
  // pairs. main only calls this with non-empty data.
  const double pairs = static_cast<double>(data.size()) * static_cast<double>(data.size() - 1) / 2;
  std::printf("BENCH exact_edges kernel=%s dataset=%s n=%zu threads=%zu seconds=%.4g pairs_per_s=%.4g "
              "edges_d_lt_0_5=%zu peak_rss_mib=%ld\n",
              kernel, dataset.c_str(), data.size(), threads, s, pairs / s, count, peak_rss_mib());
  // Flushing puts each result line out at once, even when stdout is a pipe, before the next and
  // longer run starts.
  std::fflush(stdout);
}

template <class T>
void knn(const char* kernel, const std::string& dataset, std::span<const T> data, std::size_t queries,
         std::size_t threads) {
  // The first `queries` items are the queries, searched against all of `data`, themselves
  // included, so `data` must hold at least that many items.
  const auto q = data.first(queries);
  const double s = bench::best_seconds(3, [&] {
    (void)kavrel::exact_nearest_neighbors(q, data, kavrel::Tanimoto{}, 10, threads, nullptr);
  });
  // Each query is scored against every reference: for example, 1,000 queries against 40,000
  // references make 4e7 pairs.
  const double pairs = static_cast<double>(queries) * static_cast<double>(data.size());
  std::printf("BENCH exact_nearest_neighbors kernel=%s dataset=%s queries=%zu refs=%zu k=10 threads=%zu "
              "seconds=%.4g pairs_per_s=%.4g\n",
              kernel, dataset.c_str(), queries, data.size(), threads, s, pairs / s);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BITS_FILE COUNTS_FILE [threads ...]\n", argv[0]);
    return 2;
  }
  std::vector<std::size_t> threads;
  for (int a = 3; a < argc; ++a) threads.push_back(std::strtoul(argv[a], nullptr, 10));
  if (threads.empty()) threads = {1, 8};
  const std::string bits_name = argv[1], counts_name = argv[2];
  // "-" yields an empty vector, and the loop below skips empty sets.
  const auto bits = bits_name == "-" ? std::vector<kavrel::BitFingerprint>() : bench::load_bits(bits_name);
  const auto counts =
      counts_name == "-" ? std::vector<kavrel::RealFingerprint>() : bench::load_counts(counts_name);
  // For each thread count, the bit runs go before the count runs, so later lines report a peak
  // that includes the earlier runs.
  for (const std::size_t t : threads) {
    if (!bits.empty()) {
      edges<kavrel::BitFingerprint>("bit", bits_name, bits, t);
      knn<kavrel::BitFingerprint>("bit", bits_name, bits, 1000, t);
    }
    if (!counts.empty()) {
      edges<kavrel::RealFingerprint>("real", counts_name, counts, t);
      knn<kavrel::RealFingerprint>("real", counts_name, counts, 1000, t);
    }
  }
  return 0;
}
