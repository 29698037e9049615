// Local (Smith-Waterman) protein kernel with a coverage filter:
// distance = 1 - identity for pairs whose alignment covers enough of the
// sequences, 1.0 for the others.
//
// Invariant: built only by LocalAlignerBuilder and never changed after;
// min_coverage is within [0, 1]. Copies share the handle's matrix. call()
// only reads the kernel, so any number of threads may call one kernel at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/distance.hpp"
#include "kernels/proteins/parasail/options.hpp"
#include "kernels/proteins/parasail/parasail_aligner.hpp"

namespace kavrel {

/// The distance of a pair whose alignment fails the coverage test: no
/// identity is credited, so it is never an edge below a threshold of 1 and
/// ranks after every covered pair.
inline constexpr float kUncoveredDistance = 1.0f;

/// Coverage test with c = `min_coverage` on f32 ratios (a ratio equal to c
/// passes, NaN fails; the target is a with length la, the query b with lb),
/// then 1 - m / D in f32 with D = L or min(la, lb). D is not guarded: L = 0
/// under AlignmentLength gives NaN.
float local_distance(LocalIdentityMode identity_mode, CoverageMode cov_mode, float min_coverage,
                     std::int32_t matches, std::int32_t length, std::uint64_t la,
                     std::uint64_t lb) noexcept;

class LocalAligner {
 public:
  /// Aligns b (the library's query) locally against a (its reference).
  /// Internal fault for a NUL byte or an empty sequence; the kernel stays
  /// usable.
  float call(std::string_view a, std::string_view b) const;
  float call(const std::string& a, const std::string& b) const {
    return call(std::string_view(a), std::string_view(b));
  }

  const ParasailAligner& aligner() const noexcept { return aligner_; }
  float min_coverage() const noexcept { return min_coverage_; }
  LocalIdentityMode identity_mode() const noexcept { return identity_mode_; }
  CoverageMode cov_mode() const noexcept { return cov_mode_; }

 private:
  friend class LocalAlignerBuilder;
  LocalAligner(ParasailAligner aligner, float min_coverage, LocalIdentityMode identity_mode,
               CoverageMode cov_mode) noexcept
      : aligner_(aligner),
        min_coverage_(min_coverage),
        identity_mode_(identity_mode),
        cov_mode_(cov_mode) {}

  ParasailAligner aligner_;
  float min_coverage_;
  LocalIdentityMode identity_mode_;
  CoverageMode cov_mode_;
};

static_assert(Distance<LocalAligner, std::string>);

}  // namespace kavrel
