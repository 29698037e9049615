// Single-core rate of Tanimoto::call, one pair per call, on real Morgan
// fingerprints: all pairs i < j of the first N bit fingerprints and of the
// count vectors, walked as the hand-written ceiling walks them (blocks of 16
// rows against tiles of 2048 targets), so both see the same cache traffic.
// Prints one BENCH line per kernel (pairs/s, pairs with d < 0.5 as a checksum).
//
// usage: bench_tanimoto_kernels BITS_FILE COUNTS_FILE [N_BITS] [N_COUNTS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fingerprint_files.hpp"
#include "kernels/molecules/tanimoto.hpp"

namespace {

template <class T>
void run(const char* name, std::span<const T> fps) {
  const kavrel::Tanimoto kernel;
  std::uint64_t pairs = 0, close = 0;
  const double s = bench::best_seconds(3, [&] {
    pairs = close = 0;
    const std::size_t n = fps.size(), rows = 16, tile = 2048;
    for (std::size_t r0 = 0; r0 < n; r0 += rows) {
      for (std::size_t j0 = r0 + 1; j0 < n; j0 += tile) {
        const std::size_t j1 = std::min(n, j0 + tile);
        for (std::size_t i = r0; i < std::min(n, r0 + rows); ++i) {
          for (std::size_t j = std::max(j0, i + 1); j < j1; ++j) close += kernel.call(fps[i], fps[j]) < 0.5f;
          pairs += j1 - std::min(j1, std::max(j0, i + 1));
        }
      }
    }
  });
  std::printf("BENCH tanimoto_call kernel=%s n=%zu pairs=%llu threads=1 seconds=%.4g pairs_per_s=%.4g "
              "d_lt_0_5=%llu\n",
              name, fps.size(), static_cast<unsigned long long>(pairs), s, static_cast<double>(pairs) / s,
              static_cast<unsigned long long>(close));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BITS_FILE COUNTS_FILE [N_BITS] [N_COUNTS]\n", argv[0]);
    return 2;
  }
  const std::size_t n_bits = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 8000;
  const std::size_t n_counts = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 4000;
  auto bits = bench::load_bits(argv[1]);
  auto counts = bench::load_counts(argv[2]);
  bits.resize(std::min(bits.size(), n_bits));
  counts.resize(std::min(counts.size(), n_counts));
  std::printf("bit path in use: %s\n", kavrel::tanimoto_detail::available_bit_paths()[0].name);
  run<kavrel::BitFingerprint>("bit", bits);
  run<kavrel::RealFingerprint>("real", counts);
  return 0;
}
