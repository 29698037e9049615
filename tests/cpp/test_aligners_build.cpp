// Construction of the protein kernels: defaults, the order of the checks with
// their messages, function names, and matrix lookup.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <parasail.h>

#include "kernels/proteins/parasail/aligner_config.hpp"
#include "utils/fault.hpp"

namespace kavrel {
namespace {

using V = VectorizationStrategy;
using W = DatatypeWidth;

AlignmentFunction* library_function(const std::string& name) {
  return parasail_lookup_function(name.c_str());
}

// The fault message of `build`, or nullopt when it succeeds.
template <class Build>
std::optional<std::string> fault_of(Build build) {
  try {
    build();
  } catch (const Fault& f) {
    return f.message();
  }
  return std::nullopt;
}

TEST(AlignerBuild, Defaults) {
  const GlobalAligner global = GlobalAlignerBuilder().build();
  EXPECT_EQ(global.aligner().function(), library_function("nw_stats_scan_sat"));
  EXPECT_EQ(global.aligner().matrix_name(), "blosum62");
  EXPECT_EQ(global.aligner().gap_open(), 11);
  EXPECT_EQ(global.aligner().gap_extend(), 1);
  EXPECT_EQ(global.identity_mode(), GlobalIdentityMode::MaxLength);

  const LocalAligner local = LocalAlignerBuilder().build();
  EXPECT_EQ(local.aligner().function(), library_function("sw_stats_striped_sat"));
  EXPECT_EQ(local.aligner().matrix_name(), "blosum62");
  EXPECT_EQ(local.aligner().gap_open(), 11);
  EXPECT_EQ(local.aligner().gap_extend(), 1);
  EXPECT_EQ(static_cast<double>(local.min_coverage()), 0.800000011920929);
  EXPECT_EQ(local.cov_mode(), CoverageMode::BothQueryTarget);
  EXPECT_EQ(local.identity_mode(), LocalIdentityMode::AlignmentLength);
}

TEST(AlignerBuild, FunctionNamesFromOptions) {
  EXPECT_EQ(function_name(AlignmentMode::Global, V::Scan, W::Sat), "nw_stats_scan_sat");
  EXPECT_EQ(function_name(AlignmentMode::Global, V::Diag, W::Half), "nw_stats_diag_16");
  EXPECT_EQ(function_name(AlignmentMode::Local, V::Scan, W::Long), "sw_stats_scan_64");
  EXPECT_EQ(function_name(AlignmentMode::Local, V::Striped, W::Short), "sw_stats_striped_8");
  EXPECT_EQ(function_name(AlignmentMode::Global, V::Striped, W::Full), "nw_stats_striped_32");

  // Every combination names a library function, and the kernel calls exactly
  // the one it looked up; local Diag is served by the striped function.
  for (AlignmentMode mode : {AlignmentMode::Global, AlignmentMode::Local}) {
    for (V v : {V::Striped, V::Scan, V::Diag}) {
      for (W w : {W::Short, W::Half, W::Full, W::Long, W::Sat}) {
        const std::string formed = function_name(mode, v, w);
        const std::string looked_up = library_function_name(mode, v, w);
        EXPECT_NE(library_function(formed), nullptr) << formed;
        if (mode == AlignmentMode::Local && v == V::Diag) {
          EXPECT_EQ(looked_up, function_name(mode, V::Striped, w));
        } else {
          EXPECT_EQ(looked_up, formed);
        }
        const AlignmentFunction* used =
            mode == AlignmentMode::Global
                ? make_global_aligner(11, 1, BundledMatrix::Blosum62,
                                      GlobalIdentityMode::MaxLength, v, w)
                      .aligner()
                      .function()
                : make_local_aligner(11, 1, 0.8f, CoverageMode::BothQueryTarget,
                                     BundledMatrix::Blosum62, LocalIdentityMode::AlignmentLength,
                                     v, w)
                      .aligner()
                      .function();
        EXPECT_EQ(used, library_function(looked_up)) << looked_up;
      }
    }
  }
}

struct CheckCase {
  std::int32_t gap_open;
  std::int32_t gap_extend;
  float min_coverage;
  const char* fault;  // nullptr: accepted
};

TEST(AlignerBuild, ChecksRunInOrderWithTheirMessages) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float just_above_one = std::nextafter(1.0f, 2.0f);  // 1.0000001192092896
  const char* open = "Gap open must be greater than zero";
  const char* extend = "Gap extend must be greater than zero";
  const char* coverage = "min_coverage must be between 0 and 1";
  const CheckCase cases[] = {
      {0, 1, 0.8f, open},
      {-1, 1, 2.0f, open},
      {-1, 0, nan, open},
      {1, 0, 2.0f, extend},
      {11, -5, 0.8f, extend},
      {1, 1, 0.8f, nullptr},
      {11, 1, 0.0f, nullptr},
      {11, 1, -0.0f, nullptr},
      {11, 1, 1.0f, nullptr},
      {11, 1, just_above_one, coverage},
      {11, 1, -0.1f, coverage},
      {11, 1, nan, coverage},
  };
  for (const CheckCase& c : cases) {
    const auto local = fault_of([&] {
      make_local_aligner(c.gap_open, c.gap_extend, c.min_coverage, CoverageMode::BothQueryTarget,
                         BundledMatrix::Blosum62, LocalIdentityMode::AlignmentLength, V::Striped,
                         W::Sat);
    });
    EXPECT_EQ(local, c.fault ? std::optional<std::string>(c.fault) : std::nullopt)
        << "local " << c.gap_open << " " << c.gap_extend << " " << c.min_coverage;

    // The global kernel has no coverage: only the gap checks apply.
    const char* global_fault = c.fault == coverage ? nullptr : c.fault;
    const auto global = fault_of([&] {
      make_global_aligner(c.gap_open, c.gap_extend, BundledMatrix::Blosum62,
                          GlobalIdentityMode::MaxLength, V::Scan, W::Sat);
    });
    EXPECT_EQ(global, global_fault ? std::optional<std::string>(global_fault) : std::nullopt)
        << "global " << c.gap_open << " " << c.gap_extend;
  }
}

TEST(AlignerBuild, MatrixNamesAndLookup) {
  EXPECT_EQ(to_parasail_name(BundledMatrix::Blosum30), "blosum30");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Blosum62), "blosum62");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Blosum95), "blosum95");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Blosum100), "blosum100");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Pam250), "pam250");
  EXPECT_EQ(to_parasail_name(BundledMatrix::Pam500), "pam500");
  for (std::size_t i = 16; i < kBundledMatrixCount; ++i) {
    EXPECT_EQ(to_parasail_name(static_cast<BundledMatrix>(i)), "pam" + std::to_string(10 * (i - 15)));
  }

  // Every matrix the library has is found under its name and shared, never
  // copied: the kernel holds the library's own table.
  for (std::size_t i = 0; i < kBundledMatrixCount; ++i) {
    const auto matrix = static_cast<BundledMatrix>(i);
    if (matrix == BundledMatrix::Blosum95) continue;
    const std::string name(to_parasail_name(matrix));
    const GlobalAligner kernel = make_global_aligner(11, 1, matrix, GlobalIdentityMode::MaxLength,
                                                     V::Scan, W::Sat);
    EXPECT_EQ(kernel.aligner().matrix(), parasail_matrix_lookup(name.c_str())) << name;
    EXPECT_EQ(kernel.aligner().matrix_name(), name);
  }

  // The library has no BLOSUM95 table.
  EXPECT_EQ(fault_of([] {
              LocalAlignerBuilder builder;
              builder.set_matrix(BundledMatrix::Blosum95);
              builder.build();
            }),
            "Invalid matrix name: matrix lookup failed: the library has no built-in matrix named "
            "\"blosum95\"");
}

}  // namespace
}  // namespace kavrel
