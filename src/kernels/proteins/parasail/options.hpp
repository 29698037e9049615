// Option enumerations of the protein alignment kernels.
//
// The values are fixed: the Python enumerations expose exactly these numbers
// (DatatypeWidth uses bit widths, with 65 for the saturation-checked width),
// so a value crosses the binding unchanged in one byte.
#pragma once

#include <cstdint>

namespace kavrel {

/// Denominator of a global identity.
enum class GlobalIdentityMode : std::uint8_t {
  AlignmentLength = 0,
  MaxSeqLength = 1,
  MinSeqLength = 2,
  MaxLength = 3,
};

/// Denominator of a local identity.
enum class LocalIdentityMode : std::uint8_t {
  AlignmentLength = 0,
  MinSeqLength = 1,
};

/// Coverage filter of a local alignment. The target is the reference
/// sequence (a), the query is b.
enum class CoverageMode : std::uint8_t {
  BothQueryTarget = 0,
  Target = 1,
  Query = 2,
  LengthRatio = 3,
  ShorterSeq = 4,
};

/// SIMD layout of the library's alignment function.
enum class VectorizationStrategy : std::uint8_t {
  Striped = 0,
  Scan = 1,
  Diag = 2,
};

/// Integer width of the library's score accumulation. Sat starts at 8 bits
/// and retries wider when the narrow result saturates.
enum class DatatypeWidth : std::uint8_t {
  Short = 8,
  Half = 16,
  Full = 32,
  Long = 64,
  Sat = 65,
};

/// Global (Needleman-Wunsch) or local (Smith-Waterman) alignment.
enum class AlignmentMode : std::uint8_t {
  Global,
  Local,
};

}  // namespace kavrel
