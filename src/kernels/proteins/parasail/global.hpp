// Global (Needleman-Wunsch) protein kernel: distance = 1 - identity.
//
// Invariant: built only by GlobalAlignerBuilder and never changed after;
// copies share the handle's matrix. call() only reads the kernel, so any
// number of threads may call one kernel at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/distance.hpp"
#include "kernels/proteins/parasail/options.hpp"
#include "kernels/proteins/parasail/parasail_aligner.hpp"

namespace kavrel {

/// 1 - m / D in f32, D chosen by `mode` from the alignment length L and the
/// byte lengths la, lb. MaxLength compares L with the longer length as signed
/// 32-bit integers. D is not guarded: the library yields statistics only for
/// non-empty sequences.
float global_distance(GlobalIdentityMode mode, std::int32_t matches, std::int32_t length,
                      std::uint64_t la, std::uint64_t lb) noexcept;

class GlobalAligner {
 public:
  /// Aligns b (the library's query) globally against a (its reference) and
  /// returns 1 - identity. Internal fault for a NUL byte or an empty sequence;
  /// the kernel stays usable.
  float call(std::string_view a, std::string_view b) const;
  float call(const std::string& a, const std::string& b) const {
    return call(std::string_view(a), std::string_view(b));
  }

  const ParasailAligner& aligner() const noexcept { return aligner_; }
  GlobalIdentityMode identity_mode() const noexcept { return identity_mode_; }

 private:
  friend class GlobalAlignerBuilder;
  GlobalAligner(ParasailAligner aligner, GlobalIdentityMode identity_mode) noexcept
      : aligner_(aligner), identity_mode_(identity_mode) {}

  ParasailAligner aligner_;
  GlobalIdentityMode identity_mode_;
};

static_assert(Distance<GlobalAligner, std::string>);

}  // namespace kavrel
