// The HNSW query core on real Morgan bit fingerprints: the index of the
// 39,494 indexed molecules (default settings, built on 8 threads), then the
// 1,000 held-out queries with k = 10 at each ef and thread count: queries
// per second (best of the repeats, runs interleaved) and tie-aware
// recall@10 against a brute-force scan in the same process (a returned
// neighbour counts when its distance is at most the 10th exact distance).
// For profiling the core without the Python layer; bench/hnsw_search.py is
// the comparison with the peers.
//
// usage: bench_hnsw_search_core BITS_FILE [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/hnsw/build.hpp"
#include "core/hnsw/search.hpp"
#include "fingerprint_files.hpp"
#include "kernels/molecules/tanimoto.hpp"

namespace {

using kavrel::BitFingerprint;

constexpr std::size_t kQueries = 1000;
constexpr std::size_t kK = 10;

/// The 10th smallest exact distance of each query.
std::vector<float> kth_distances(const std::vector<BitFingerprint>& indexed,
                                 const std::vector<BitFingerprint>& queries) {
  std::vector<float> kth(queries.size());
  std::vector<float> d(indexed.size());
  for (std::size_t q = 0; q < queries.size(); ++q) {
    for (std::size_t i = 0; i < indexed.size(); ++i) d[i] = kavrel::Tanimoto{}.call(queries[q], indexed[i]);
    std::nth_element(d.begin(), d.begin() + (kK - 1), d.end());
    kth[q] = d[kK - 1];
  }
  return kth;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BITS_FILE [repeats]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<BitFingerprint> indexed, queries;
  bench::split_held_out(bench::load_bits(argv[1]), kQueries, indexed, queries);
  const std::vector<float> kth = kth_distances(indexed, queries);

  kavrel::hnsw::HNSWConfig config;
  config.n_threads = 8;
  kavrel::hnsw::HNSWState<BitFingerprint, kavrel::Tanimoto> state(indexed, kavrel::Tanimoto{}, config);
  if (!kavrel::hnsw::build(state, nullptr)) return 1;

  const std::size_t efs[] = {16, 64, 256};
  const std::size_t thread_counts[] = {1, 8};
  double best[3][2] = {};
  double recall[3] = {};
  for (int r = 0; r < repeats; ++r) {
    for (std::size_t e = 0; e < 3; ++e) {
      for (std::size_t t = 0; t < 2; ++t) {
        const auto start = std::chrono::steady_clock::now();
        const auto lists =
            kavrel::hnsw::parallel_search<BitFingerprint>(state, queries, kK, efs[e], thread_counts[t], nullptr);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best[e][t] = std::max(best[e][t], static_cast<double>(queries.size()) / s);
        std::size_t hits = 0;
        for (std::size_t q = 0; q < queries.size(); ++q) {
          for (const auto& [id, d] : (*lists)[q]) hits += d <= kth[q];
        }
        recall[e] = static_cast<double>(hits) / static_cast<double>(kK * queries.size());
      }
    }
  }
  for (std::size_t e = 0; e < 3; ++e) {
    for (std::size_t t = 0; t < 2; ++t) {
      std::printf("BENCH hnsw_search_core kernel=bit n=%zu queries=%zu k=%zu ef=%zu threads=%zu queries_per_s=%.4g "
                  "recall_at_10=%.4f\n",
                  indexed.size(), queries.size(), kK, efs[e], thread_counts[t], best[e][t], recall[e]);
    }
  }
  return 0;
}
