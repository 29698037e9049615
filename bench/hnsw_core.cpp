// The HNSW build core on real Morgan bit fingerprints: wall time and inserts
// per second at each thread count, the distance requests and kernel calls
// per insert (so the cache hit rate), proximity edges, the graph's bytes per
// node and the peak resident memory. The 1,000 queries of the peer anchor
// (spread evenly over the file) are left out, as the anchor does.
//
// usage: bench_hnsw_core BITS_FILE [threads ...]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/hnsw/build.hpp"
#include "fingerprint_files.hpp"
#include "kernels/molecules/tanimoto.hpp"

namespace {

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BITS_FILE [threads ...]\n", argv[0]);
    return 2;
  }
  std::vector<kavrel::BitFingerprint> data, queries;
  bench::split_held_out(bench::load_bits(argv[1]), 1000, data, queries);
  std::vector<std::size_t> thread_counts;
  for (int i = 2; i < argc; ++i) thread_counts.push_back(std::strtoul(argv[i], nullptr, 10));
  if (thread_counts.empty()) thread_counts = {1, 8};
  for (std::size_t threads : thread_counts) {
    kavrel::hnsw::HNSWConfig config;
    config.n_threads = threads;
    kavrel::hnsw::HNSWState<kavrel::BitFingerprint, kavrel::Tanimoto> state(data, kavrel::Tanimoto{}, config);
    const auto start = std::chrono::steady_clock::now();
    if (!kavrel::hnsw::build(state, nullptr)) return 1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto counts = state.distance_counts();
    const double n = static_cast<double>(data.size());
    std::printf(
        "BENCH hnsw_core_build kernel=bit n=%zu threads=%zu seconds=%.4g inserts_per_s=%.4g "
        "requests_per_insert=%.4g kernel_calls_per_insert=%.4g cache_hit_rate=%.4f proximity_edges=%zu "
        "graph_bytes_per_node=%.4g peak_rss_mib=%ld\n",
        data.size(), threads, s, n / s, static_cast<double>(counts.requests) / n,
        static_cast<double>(counts.kernel_calls) / n,
        1.0 - static_cast<double>(counts.kernel_calls) / static_cast<double>(counts.requests),
        state.proximity_edges().size(), static_cast<double>(state.graph().memory_bytes()) / n,
        peak_rss_mib());
    std::fflush(stdout);
  }
  return 0;
}
