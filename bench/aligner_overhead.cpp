// Overhead of the protein kernels' call() over the bare library function.
//
// Aligns the same real protein pairs (lengths 100 to 1000) through
// GlobalAligner::call / LocalAligner::call and through the library function
// that the kernel looked up, called directly with the same sequences,
// penalties and matrix, in alternating rounds on one thread. Prints the best
// time of each and their ratio (target <= 1.05).
//
// usage: bench_aligner_overhead [FASTA] [SEQUENCES] [ROUNDS]
//   defaults: /tmp/kavrel-data/proteins_small.fasta (run
//   /work/shared/yardsticks/data/prepare.sh first), 60 sequences, 5 rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <parasail.h>

#include "kernels/proteins/parasail/aligner_config.hpp"
#include "utils/read_fasta.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Pairs {
  std::vector<std::string> items;
  std::vector<std::pair<std::size_t, std::size_t>> index;
};

// `count` sequences of 100 to 1000 residues spread over the file, all pairs.
Pairs load_pairs(const char* path, std::size_t count) {
  auto records = kavrel::read_fasta(path);
  if (!records) {
    std::fprintf(stderr, "%s: %s\n", path, records.error().message.c_str());
    std::exit(1);
  }
  std::vector<std::string> eligible;
  for (std::size_t i = 0; i < records->size(); ++i) {
    const std::string_view sequence = (*records)[i].sequence;
    if (sequence.size() >= 100 && sequence.size() <= 1000) eligible.emplace_back(sequence);
  }
  Pairs pairs;
  const std::size_t step = std::max<std::size_t>(1, eligible.size() / count);
  for (std::size_t i = 0; i < eligible.size() && pairs.items.size() < count; i += step) {
    pairs.items.push_back(eligible[i]);
  }
  for (std::size_t i = 0; i < pairs.items.size(); ++i) {
    for (std::size_t j = i + 1; j < pairs.items.size(); ++j) pairs.index.emplace_back(i, j);
  }
  return pairs;
}

// The same work without the kernel: call the function, read m and L, free.
template <class Distance>
double bare_pass(const kavrel::ParasailAligner& handle, const Pairs& p, Distance distance,
                 double& checksum) {
  const auto start = Clock::now();
  for (auto [i, j] : p.index) {
    const std::string& a = p.items[i];
    const std::string& b = p.items[j];
    parasail_result_t* r =
        handle.function()(b.c_str(), static_cast<int>(b.size()), a.c_str(),
                          static_cast<int>(a.size()), handle.gap_open(), handle.gap_extend(),
                          handle.matrix());
    checksum += distance(parasail_result_get_matches(r), parasail_result_get_length(r), a.size(),
                         b.size());
    parasail_result_free(r);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Kernel>
double kernel_pass(const Kernel& kernel, const Pairs& p, double& checksum) {
  const auto start = Clock::now();
  for (auto [i, j] : p.index) checksum += kernel.call(p.items[i], p.items[j]);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Kernel, class Distance>
void compare(const char* label, const Kernel& kernel, const Pairs& p, int rounds,
             Distance distance) {
  double best_bare = 1e300, best_kernel = 1e300, sum_bare = 0, sum_kernel = 0;
  for (int round = 0; round < rounds; ++round) {
    double check_bare = 0, check_kernel = 0;
    best_bare = std::min(best_bare, bare_pass(kernel.aligner(), p, distance, check_bare));
    best_kernel = std::min(best_kernel, kernel_pass(kernel, p, check_kernel));
    sum_bare = check_bare;
    sum_kernel = check_kernel;
  }
  const double n = static_cast<double>(p.index.size());
  std::printf("%-22s pairs %zu  bare %.3f s (%.1f us/pair)  call %.3f s (%.1f us/pair)  "
              "ratio %.4f  checksums %s\n",
              label, p.index.size(), best_bare, 1e6 * best_bare / n, best_kernel,
              1e6 * best_kernel / n, best_kernel / best_bare,
              sum_bare == sum_kernel ? "equal" : "DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "/tmp/kavrel-data/proteins_small.fasta";
  const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 60;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const Pairs pairs = load_pairs(path, count);

  const kavrel::GlobalAligner global = kavrel::GlobalAlignerBuilder().build();
  compare("global nw_stats_scan_sat", global, pairs, rounds,
          [&](int m, int l, std::size_t la, std::size_t lb) {
            return kavrel::global_distance(global.identity_mode(), m, l, la, lb);
          });
  const kavrel::LocalAligner local = kavrel::LocalAlignerBuilder().build();
  compare("local sw_stats_striped_sat", local, pairs, rounds,
          [&](int m, int l, std::size_t la, std::size_t lb) {
            return kavrel::local_distance(local.identity_mode(), local.cov_mode(),
                                          local.min_coverage(), m, l, la, lb);
          });
  return 0;
}
