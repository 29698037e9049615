// The prepared handle to one library alignment function, and the result of
// one alignment.
//
// Invariant: a ParasailAligner holds the library function that its options
// named, looked up once when the kernel was built, a process-lifetime
// substitution matrix (matrix.hpp) and the gap penalties. It has no mutable
// state, so copies are plain value copies and any number of threads may align
// through one handle at once. Every library result is owned by an
// AlignmentResult and freed exactly once, on every path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kernels/proteins/parasail/options.hpp"
#include "utils/result.hpp"

struct parasail_matrix;
struct parasail_result;

namespace kavrel {

/// Signature of the library's alignment functions: query, query length,
/// reference, reference length, gap open, gap extend, matrix.
using AlignmentFunction = parasail_result*(const char*, int, const char*, int, int, int,
                                           const parasail_matrix*);

/// Owns one library result (possibly missing) and frees it on destruction.
class AlignmentResult {
 public:
  explicit AlignmentResult(parasail_result* result) noexcept : result_(result) {}

  /// True when the library reports that the scores overflowed its element
  /// width; the statistics of such a result are not the alignment's.
  bool saturated() const noexcept;
  /// Number of identical aligned pairs; fails when the result is missing or
  /// carries no statistics.
  Result<std::int32_t> matches() const;
  /// Alignment length; fails like matches().
  Result<std::int32_t> length() const;

 private:
  struct Free {
    void operator()(parasail_result* result) const noexcept;
  };
  std::unique_ptr<parasail_result, Free> result_;
};

class ParasailAligner {
 public:
  ParasailAligner(AlignmentFunction* function, const parasail_matrix* matrix, std::int32_t gap_open,
                  std::int32_t gap_extend, DatatypeWidth width) noexcept
      : function_(function), matrix_(matrix), gap_open_(gap_open), gap_extend_(gap_extend),
        width_(width) {}

  /// Aligns `query` against `reference`, both handed to the library as
  /// NUL-terminated copies with their lengths cut to 32 bits. Fails, without
  /// calling the library, when either holds a NUL byte (the reference is
  /// checked first). The result is returned untested: for an empty sequence
  /// the library writes a diagnostic line and returns none.
  Result<AlignmentResult> align(std::string_view query, std::string_view reference) const;

  AlignmentFunction* function() const noexcept { return function_; }
  const parasail_matrix* matrix() const noexcept { return matrix_; }
  /// The library's name of the matrix ("blosum62").
  std::string_view matrix_name() const noexcept;
  std::int32_t gap_open() const noexcept { return gap_open_; }
  std::int32_t gap_extend() const noexcept { return gap_extend_; }
  DatatypeWidth width() const noexcept { return width_; }

 private:
  AlignmentFunction* function_;
  const parasail_matrix* matrix_;
  std::int32_t gap_open_;
  std::int32_t gap_extend_;
  DatatypeWidth width_;  // named in the fault for a saturated result
};

/// Identical aligned pairs (m) and alignment length (L) of one alignment.
struct AlignmentStatistics {
  std::int32_t matches;
  std::int32_t length;
};

/// The first steps of both kernels: aligns b (the library's query) against
/// a (its reference) and reads m, then L. Every failure is an internal fault:
/// a NUL byte ("Failed to align, there must be a configuration problem: ..."),
/// an empty sequence ("Failed to align: the second sequence is empty", a being
/// the first), a saturated result (naming the width), or a missing statistic.
AlignmentStatistics align_statistics(const ParasailAligner& aligner, std::string_view a,
                                     std::string_view b);

}  // namespace kavrel
