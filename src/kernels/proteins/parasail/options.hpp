// Option enumerations of the protein alignment kernels.
//
// The values are fixed: the Python enumerations expose exactly these numbers
// (DatatypeWidth uses bit widths, with 65 for the saturation-checked width),
// so a value crosses the binding unchanged in one byte. Each is written once,
// as a member list that the Python enumeration is made from too.
#pragma once

#include <cstdint>

#include "utils/enum_list.hpp"

namespace kavrel {

/// Denominator of a global identity.
#define KAVREL_GLOBAL_IDENTITY_MODES(X) \
  X(AlignmentLength, 0) X(MaxSeqLength, 1) X(MinSeqLength, 2) X(MaxLength, 3)
enum class GlobalIdentityMode : std::uint8_t { KAVREL_GLOBAL_IDENTITY_MODES(KAVREL_ENUMERATOR) };

/// Denominator of a local identity.
#define KAVREL_LOCAL_IDENTITY_MODES(X) X(AlignmentLength, 0) X(MinSeqLength, 1)
enum class LocalIdentityMode : std::uint8_t { KAVREL_LOCAL_IDENTITY_MODES(KAVREL_ENUMERATOR) };

/// Coverage filter of a local alignment. The target is the reference
/// sequence (a), the query is b.
#define KAVREL_COVERAGE_MODES(X) \
  X(BothQueryTarget, 0) X(Target, 1) X(Query, 2) X(LengthRatio, 3) X(ShorterSeq, 4)
enum class CoverageMode : std::uint8_t { KAVREL_COVERAGE_MODES(KAVREL_ENUMERATOR) };

/// SIMD layout of the library's alignment function.
#define KAVREL_VECTORIZATION_STRATEGIES(X) X(Striped, 0) X(Scan, 1) X(Diag, 2)
enum class VectorizationStrategy : std::uint8_t {
  KAVREL_VECTORIZATION_STRATEGIES(KAVREL_ENUMERATOR)
};

/// Integer width of the library's score accumulation. Sat starts at 8 bits
/// and retries wider when the narrow result saturates.
#define KAVREL_DATATYPE_WIDTHS(X) X(Short, 8) X(Half, 16) X(Full, 32) X(Long, 64) X(Sat, 65)
enum class DatatypeWidth : std::uint8_t { KAVREL_DATATYPE_WIDTHS(KAVREL_ENUMERATOR) };

/// Global (Needleman-Wunsch) or local (Smith-Waterman) alignment.
enum class AlignmentMode : std::uint8_t {
  Global,
  Local,
};

}  // namespace kavrel
