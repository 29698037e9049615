// Construction of the protein kernels: the two builders and the build steps
// they share.
//
// A builder starts from the defaults of the Python constructors. The setters
// that can fail check their value and fault at once, so the caller's order
// (gap open, gap extend, then min_coverage) decides which message a bad
// construction reports. build() is the only way to make a kernel; it looks
// the matrix and the library function up once, and the kernel then calls the
// function directly for every pair.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/proteins/parasail/global.hpp"
#include "kernels/proteins/parasail/local.hpp"
#include "kernels/proteins/parasail/matrix.hpp"
#include "kernels/proteins/parasail/options.hpp"
#include "kernels/proteins/parasail/parasail_aligner.hpp"

namespace kavrel {

/// The library function name that the options form, without the library's
/// prefix: mode, "_stats", vectorisation, "_", width ("nw_stats_scan_sat").
std::string function_name(AlignmentMode mode, VectorizationStrategy vectorization,
                          DatatypeWidth width);

/// The name actually looked up. It is function_name() except for local
/// alignment with Diag: the library's local diagonal functions return wrong
/// statistics, so the striped function of the same width computes the same
/// alignment instead.
std::string library_function_name(AlignmentMode mode, VectorizationStrategy vectorization,
                                   DatatypeWidth width);

/// Options shared by both kernels.
class AlignerBuilder {
 public:
  /// Faults with "Gap open must be greater than zero" for a value <= 0.
  void set_gap_open(std::int32_t value);
  /// Faults with "Gap extend must be greater than zero" for a value <= 0.
  void set_gap_extend(std::int32_t value);
  void set_matrix(BundledMatrix value) noexcept { matrix_ = value; }
  void set_vectorization(VectorizationStrategy value) noexcept { vectorization_ = value; }
  void set_width(DatatypeWidth value) noexcept { width_ = value; }

 protected:
  explicit AlignerBuilder(VectorizationStrategy vectorization) noexcept
      : vectorization_(vectorization) {}

  /// Looks up the matrix and the function and assembles the handle. Faults
  /// with "Invalid matrix name: ..." or "Parasail function: NAME, not found.".
  ParasailAligner build_aligner(AlignmentMode mode) const;

 private:
  BundledMatrix matrix_ = BundledMatrix::Blosum62;
  std::int32_t gap_open_ = 11;
  std::int32_t gap_extend_ = 1;
  DatatypeWidth width_ = DatatypeWidth::Sat;
  VectorizationStrategy vectorization_;
};

class GlobalAlignerBuilder : public AlignerBuilder {
 public:
  GlobalAlignerBuilder() noexcept : AlignerBuilder(VectorizationStrategy::Scan) {}

  void set_identity_mode(GlobalIdentityMode value) noexcept { identity_mode_ = value; }
  GlobalAligner build() const;

 private:
  GlobalIdentityMode identity_mode_ = GlobalIdentityMode::MaxLength;
};

class LocalAlignerBuilder : public AlignerBuilder {
 public:
  LocalAlignerBuilder() noexcept : AlignerBuilder(VectorizationStrategy::Striped) {}

  /// Faults with "min_coverage must be between 0 and 1" unless
  /// 0 <= value <= 1 (NaN fails).
  void set_min_coverage(float value);
  void set_cov_mode(CoverageMode value) noexcept { cov_mode_ = value; }
  void set_identity_mode(LocalIdentityMode value) noexcept { identity_mode_ = value; }
  LocalAligner build() const;

 private:
  float min_coverage_ = 0.8f;
  CoverageMode cov_mode_ = CoverageMode::BothQueryTarget;
  LocalIdentityMode identity_mode_ = LocalIdentityMode::AlignmentLength;
};

/// Builds a global kernel from the options in the Python constructor's
/// order: gap open is checked first, then gap extend, then the kernel is built.
GlobalAligner make_global_aligner(std::int32_t gap_open, std::int32_t gap_extend,
                                  BundledMatrix matrix, GlobalIdentityMode identity_mode,
                                  VectorizationStrategy vectorization, DatatypeWidth width);

/// Builds a local kernel likewise: gap open, gap extend, then min_coverage
/// are checked in that order before the kernel is built.
LocalAligner make_local_aligner(std::int32_t gap_open, std::int32_t gap_extend, float min_coverage,
                                CoverageMode cov_mode, BundledMatrix matrix,
                                LocalIdentityMode identity_mode,
                                VectorizationStrategy vectorization, DatatypeWidth width);

}  // namespace kavrel
