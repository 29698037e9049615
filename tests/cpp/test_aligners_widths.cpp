// Every mode x vectorisation x width against the library's 32-bit striped
// statistics on real proteins whose scores overflow 8 or 16 bits: a kernel
// returns the reference distance, or faults naming a saturated narrow width;
// it never returns another number.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <parasail.h>

#include "kernels/proteins/parasail/aligner_config.hpp"
#include "test_aligners_proteins.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

using namespace test_proteins;
using V = VectorizationStrategy;
using W = DatatypeWidth;

struct WidthCase {
  const char* label;
  std::string_view a, b;
  BundledMatrix matrix;
  W saturating;  // the narrow width that this pair's scores overflow
};

const WidthCase kCases[] = {
    {"diverged homologs", kReleaseFactorH6QJ35, kReleaseFactorA0A133HG30, BundledMatrix::Blosum62,
     W::Short},
    {"close homologs", kReleaseFactorA0A0B7J5R9, kReleaseFactorH6QJ35, BundledMatrix::Blosum62,
     W::Short},
    {"4291-residue self pair under PAM10", kLongProteinB6VBS9, kLongProteinB6VBS9,
     BundledMatrix::Pam10, W::Half},
};

// Distance from the library's 32-bit striped statistics. Identity over the
// alignment length, and no coverage filter, so that m and L both count.
float reference_distance(AlignmentMode mode, const WidthCase& c) {
  const std::string a(c.a), b(c.b);
  const std::string function = function_name(mode, V::Striped, W::Full);
  const std::string matrix(to_parasail_name(c.matrix));
  parasail_result_t* r = parasail_lookup_function(function.c_str())(
      b.c_str(), static_cast<int>(b.size()), a.c_str(), static_cast<int>(a.size()), 11, 1,
      parasail_matrix_lookup(matrix.c_str()));
  const std::int32_t m = parasail_result_get_matches(r);
  const std::int32_t length = parasail_result_get_length(r);
  parasail_result_free(r);
  return mode == AlignmentMode::Global
             ? global_distance(GlobalIdentityMode::AlignmentLength, m, length, a.size(), b.size())
             : local_distance(LocalIdentityMode::AlignmentLength, CoverageMode::BothQueryTarget,
                              0.0f, m, length, a.size(), b.size());
}

float kernel_distance(AlignmentMode mode, V v, W w, const WidthCase& c) {
  if (mode == AlignmentMode::Global) {
    return make_global_aligner(11, 1, c.matrix, GlobalIdentityMode::AlignmentLength, v, w)
        .call(c.a, c.b);
  }
  return make_local_aligner(11, 1, 0.0f, CoverageMode::BothQueryTarget, c.matrix,
                            LocalIdentityMode::AlignmentLength, v, w)
      .call(c.a, c.b);
}

std::string saturation_fault(W w) {
  return "Alignment score saturated the " + std::to_string(static_cast<int>(w)) +
         "-bit datatype width; use DatatypeWidth.Sat, which retries at wider widths";
}

TEST(AlignerWidths, EveryFunctionGivesTheReferenceDistanceOrASaturationFault) {
  for (const WidthCase& c : kCases) {
    for (AlignmentMode mode : {AlignmentMode::Global, AlignmentMode::Local}) {
      const float expected = reference_distance(mode, c);
      ASSERT_TRUE(std::isfinite(expected));
      int saturation_faults = 0;
      for (V v : {V::Striped, V::Scan, V::Diag}) {
        for (W w : {W::Short, W::Half, W::Full, W::Long, W::Sat}) {
          const std::string label = std::string(c.label) + ", " + function_name(mode, v, w);
          const bool narrow = w == W::Short || w == W::Half;
          try {
            EXPECT_EQ(kernel_distance(mode, v, w, c), expected) << label;
          } catch (const Fault& f) {
            EXPECT_TRUE(narrow) << label << ": " << f.message();
            EXPECT_EQ(f.message(), saturation_fault(w)) << label;
            saturation_faults += w == c.saturating;
          }
        }
      }
      // The pair really overflows its narrow width, so the faults are exercised.
      EXPECT_GT(saturation_faults, 0) << c.label << " mode " << static_cast<int>(mode);
    }
  }
}

}  // namespace
}  // namespace kavrel
