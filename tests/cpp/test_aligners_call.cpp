// Protein kernels on real sequences: distances against the library's own
// statistics, byte lengths, refused inputs, and calls from worker threads.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <parasail.h>

#include "core/parallel.hpp"
#include "kernels/proteins/parasail/aligner_config.hpp"
#include "test_aligners_proteins.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

using namespace test_proteins;
using V = VectorizationStrategy;
using W = DatatypeWidth;

// (m, L) straight from the library for query b against reference a.
AlignmentStatistics library_statistics(const char* function, std::string_view a,
                                       std::string_view b, int open, int extend,
                                       const char* matrix) {
  // Copies give NUL-terminated buffers for c_str; b is passed first as the query and a second as
  // the reference, as the call expects.
  const std::string sa(a), sb(b);
  parasail_result_t* r = parasail_lookup_function(function)(
      sb.c_str(), static_cast<int>(sb.size()), sa.c_str(), static_cast<int>(sa.size()), open,
      extend, parasail_matrix_lookup(matrix));
  // The reference result must carry statistics and must not be saturated, or its counts would not
  // be a fair baseline.
  EXPECT_TRUE(r != nullptr && parasail_result_is_stats(r) && !parasail_result_is_saturated(r));
  // Matches and alignment length are read before the result is freed.
  const AlignmentStatistics stats{parasail_result_get_matches(r), parasail_result_get_length(r)};
  parasail_result_free(r);
  return stats;
}

struct Pair {
  std::string_view a, b;
};

// The first two pairs are one pair in both orders; the last sets 200 residues of one protein, from
// offset 40, against another, so the lengths differ.
const Pair kHomologs[] = {
    {kReleaseFactorH6QJ35, kReleaseFactorA0A133HG30},
    {kReleaseFactorA0A133HG30, kReleaseFactorH6QJ35},
    {kReleaseFactorH6QJ35, kReleaseFactorA0A0B7J5R9},
    {kReleaseFactorA0A0B7J5R9, kReleaseFactorH6QJ35.substr(40, 200)},
};

// The kernel runs with width Sat while the reference uses the 32-bit function, so each identity
// mode must turn the same (m, L) into the same distance.
TEST(AlignerCall, GlobalMatchesLibraryStatistics) {
  for (const Pair& p : kHomologs) {
    const AlignmentStatistics s = library_statistics("nw_stats_scan_32", p.a, p.b, 10, 2, "pam120");
    for (GlobalIdentityMode mode :
         {GlobalIdentityMode::AlignmentLength, GlobalIdentityMode::MaxSeqLength,
          GlobalIdentityMode::MinSeqLength, GlobalIdentityMode::MaxLength}) {
      const GlobalAligner kernel =
          make_global_aligner(10, 2, BundledMatrix::Pam120, mode, V::Scan, W::Sat);
      // Exact equality: the kernel and global_distance must do the same f32 arithmetic on the same
      // statistics and byte lengths.
      EXPECT_EQ(kernel.call(p.a, p.b), global_distance(mode, s.matches, s.length, p.a.size(),
                                                       p.b.size()))
          << "mode " << static_cast<int>(mode) << " lengths " << p.a.size() << ", " << p.b.size();
    }
  }
}

// Each pair runs through 5 coverage modes × 2 identity modes = 10 kernels at coverage 0.5, all
// against one reference result.
TEST(AlignerCall, LocalMatchesLibraryStatistics) {
  for (const Pair& p : kHomologs) {
    const AlignmentStatistics s =
        library_statistics("sw_stats_striped_32", p.a, p.b, 12, 3, "blosum80");
    for (CoverageMode cov : {CoverageMode::BothQueryTarget, CoverageMode::Target,
                             CoverageMode::Query, CoverageMode::LengthRatio,
                             CoverageMode::ShorterSeq}) {
      for (LocalIdentityMode identity :
           {LocalIdentityMode::AlignmentLength, LocalIdentityMode::MinSeqLength}) {
        const LocalAligner kernel = make_local_aligner(12, 3, 0.5f, cov, BundledMatrix::Blosum80,
                                                       identity, V::Striped, W::Sat);
        // local_distance gets the kernel's coverage threshold 0.5f, so coverage refusals must
        // match too.
        EXPECT_EQ(kernel.call(p.a, p.b),
                  local_distance(identity, cov, 0.5f, s.matches, s.length, p.a.size(), p.b.size()))
            << "cov " << static_cast<int>(cov) << " identity " << static_cast<int>(identity);
      }
    }
  }
}

TEST(AlignerCall, QueryFoundInsideReference) {
  // b is a 60-residue stretch of a: the local alignment is b itself, which
  // covers the query but not the target.
  const std::string_view a = kReleaseFactorH6QJ35;
  // b is residues 100 to 159 of a, so a is at least 160 long and b's share of it is at most
  // 60/160, under 0.8.
  const std::string_view b = a.substr(100, 60);
  const auto local = [](CoverageMode cov) {
    return make_local_aligner(11, 1, 0.8f, cov, BundledMatrix::Blosum62,
                              LocalIdentityMode::AlignmentLength, V::Striped, W::Sat);
  };
  // Query and ShorterSeq only need the 60 residues of b covered, which the alignment is.
  EXPECT_EQ(local(CoverageMode::Query).call(a, b), 0.0f);
  EXPECT_EQ(local(CoverageMode::ShorterSeq).call(a, b), 0.0f);
  // Target and BothQueryTarget need 80% of a covered, so they give kUncoveredDistance.
  EXPECT_EQ(local(CoverageMode::Target).call(a, b), kUncoveredDistance);
  EXPECT_EQ(local(CoverageMode::BothQueryTarget).call(a, b), kUncoveredDistance);
  // Swapping the arguments swaps the roles of target and query.
  EXPECT_EQ(local(CoverageMode::Target).call(b, a), 0.0f);
  EXPECT_EQ(local(CoverageMode::Query).call(b, a), kUncoveredDistance);

  // Identical sequences are at distance 0 in every global mode.
  for (GlobalIdentityMode mode :
       {GlobalIdentityMode::AlignmentLength, GlobalIdentityMode::MaxSeqLength,
        GlobalIdentityMode::MinSeqLength, GlobalIdentityMode::MaxLength}) {
    const GlobalAligner global =
        make_global_aligner(11, 1, BundledMatrix::Blosum62, mode, V::Scan, W::Sat);
    // The global path must give exactly 0 for a sequence against itself in each mode.
    EXPECT_EQ(global.call(a, a), 0.0f);
  }
}

TEST(AlignerCall, LengthsAreUtf8ByteCounts) {
  // "é" is two bytes: both sequences are 10 bytes long, so their length ratio
  // is exactly 1 although b has 9 characters. The local alignment is the 8
  // shared letters, and D = min(la, lb) = 10 bytes.
  const std::string a = "ACDEFGHIKL";
  // Eight ASCII letters followed by the two bytes of "é".
  const std::string b = "ACDEFGHI\xC3\xA9";
  const LocalAligner kernel =
      make_local_aligner(11, 1, 1.0f, CoverageMode::LengthRatio, BundledMatrix::Blosum62,
                         LocalIdentityMode::MinSeqLength, V::Striped, W::Sat);
  // With MinSeqLength the divisor is min(10, 10) = 10 bytes, so the distance is 1 - 8/10 computed
  // in f32.
  EXPECT_EQ(kernel.call(a, b), 1.0f - 8.0f / 10.0f);
}

struct RefusedCase {
  std::string a, b;
  std::string message;
};

TEST(AlignerCall, NulAndEmptySequencesFaultAndLeaveTheKernelUsable) {
  const std::string nul_prefix = "Failed to align, there must be a configuration problem: ";
  // The length argument keeps the embedded NUL, which a C string literal alone would end at.
  const std::string with_nul_a("MK\0LV", 5);
  const std::string with_nul_b("ACD\0", 4);
  // The NUL messages list the whole sequence's bytes in decimal and the zero-based position of the
  // NUL.
  const RefusedCase cases[] = {
      {with_nul_a, "MKLV",
       nul_prefix + "sequence holds a NUL byte at position 2: [77, 75, 0, 76, 86]"},
      {"MKLV", with_nul_b, nul_prefix + "sequence holds a NUL byte at position 3: [65, 67, 68, 0]"},
      // a is copied first, so it is the one described.
      {with_nul_a, with_nul_b,
       nul_prefix + "sequence holds a NUL byte at position 2: [77, 75, 0, 76, 86]"},
      {"", "MKLV", "Failed to align: the first sequence is empty"},
      {"MKLV", "", "Failed to align: the second sequence is empty"},
      {"", "", "Failed to align: both sequences are empty"},
      // A NUL byte is reported before an empty sequence.
      {"", with_nul_b, nul_prefix + "sequence holds a NUL byte at position 3: [65, 67, 68, 0]"},
  };
  const GlobalAligner global = GlobalAlignerBuilder().build();
  const LocalAligner local = LocalAlignerBuilder().build();
  const std::string a(kReleaseFactorH6QJ35), b(kReleaseFactorA0A0B7J5R9);
  // Distances from before any fault, against which each later call is compared.
  const float global_before = global.call(a, b);
  const float local_before = local.call(a, b);

  for (const RefusedCase& c : cases) {
    for (int kernel = 0; kernel < 2; ++kernel) {
      try {
        // The distance is discarded; only the fault and its message are checked.
        kernel == 0 ? global.call(c.a, c.b) : local.call(c.a, c.b);
        ADD_FAILURE() << "no fault for kernel " << kernel << " and " << c.message;
      } catch (const Fault& f) {
        EXPECT_EQ(f.message(), c.message) << "kernel " << kernel;
      }
    }
    // After each refused input both kernels still give their earlier distances, so a fault leaves
    // no state behind.
    EXPECT_EQ(global.call(a, b), global_before);
    EXPECT_EQ(local.call(a, b), local_before);
  }
}

TEST(AlignerCall, WorkerThreadsAndCopiesAgreeWithSerialCalls) {
  const std::string_view proteins[] = {kReleaseFactorH6QJ35, kReleaseFactorA0A0B7J5R9,
                                       kReleaseFactorA0A133HG30};
  std::vector<std::string> items;
  for (std::string_view p : proteins) {
    // 3 proteins × 3 start offsets give 9 items, each up to 150 + start residues long, shorter
    // where the protein ends first.
    for (std::size_t start : {0, 30, 90}) items.emplace_back(p.substr(start, 150 + start));
  }
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // All 81 ordered pairs, self pairs included, in row-major order.
    for (std::size_t j = 0; j < items.size(); ++j) pairs.emplace_back(i, j);
  }

  const LocalAligner kernel = LocalAlignerBuilder().build();
  std::vector<float> serial;
  // The serial reference distances, in pair order.
  for (auto [i, j] : pairs) serial.push_back(kernel.call(items[i], items[j]));

  {
    // Copies share the kernel's matrix and give the same distances.
    const std::vector<LocalAligner> copies(16, kernel);
    // Sized up front so each worker writes only its own slots k and nothing is resized during the
    // run.
    std::vector<float> parallel(pairs.size());
    parallel::with_pool(4, [&] {
      // Grain 1 lets the pool split the pairs as finely as it chooses.
      parallel::parallel_for(0, pairs.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          // Pair k goes to copy k mod 16, so every copy is used and the same copy may serve
          // several workers.
          const LocalAligner& copy = copies[k % copies.size()];
          parallel[k] = copy.call(items[pairs[k].first], items[pairs[k].second]);
        }
      });
    });
    // Exact vector equality: order and each float must match the serial run.
    EXPECT_EQ(parallel, serial);
    for (const LocalAligner& copy : copies) {
      // Each copy holds the same matrix pointer as the kernel.
      EXPECT_EQ(copy.aligner().matrix(), kernel.aligner().matrix());
    }
  }
  // Dropping every copy leaves the library's table in place.
  EXPECT_EQ(kernel.aligner().matrix(), parasail_matrix_lookup("blosum62"));
  // Pairs are row-major over 9 items, so serial[1] is the distance of pair (0, 1).
  EXPECT_EQ(kernel.call(items[0], items[1]), serial[1]);

  // A refused sequence on a worker reaches the caller as the fault itself.
  items[5].clear();
  // Item 5 is now empty, so some pairs must fault inside the workers.
  try {
    parallel::with_pool(4, [&] {
      parallel::parallel_for(0, pairs.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          kernel.call(items[pairs[k].first], items[pairs[k].second]);
        }
      });
    });
    // Reached only if no fault came back out of with_pool.
    ADD_FAILURE() << "the empty sequence did not fault";
  } catch (const Fault& f) {
    // Whichever faulting pair a worker meets first: (5, j), (i, 5) or (5, 5).
    EXPECT_TRUE(f.message() == "Failed to align: the first sequence is empty" ||
                f.message() == "Failed to align: the second sequence is empty" ||
                f.message() == "Failed to align: both sequences are empty")
        << f.message();
  }
}

}  // namespace
}  // namespace kavrel
