// Python classes of the protein kernels and their option enumerations
// (module kavrel.kernels.protein.sequence).
#pragma once

#include <string>

#include "py/src/binding/enum.hpp"
#include "py/src/binding/types.hpp"
#include "py/src/kernels/variant.hpp"
#include "kernels/proteins/parasail/global.hpp"
#include "kernels/proteins/parasail/local.hpp"
#include "kernels/proteins/parasail/matrix.hpp"
#include "kernels/proteins/parasail/options.hpp"

namespace kavrel::py {

/// Values of the Python classes GlobalAligner and LocalAligner, whose items
/// are protein sequences.
struct GlobalAlignerObject {
  // Each object type names the KernelVariant it stands for as a compile-time constant, so code
  // given only the object type can reach its variant; the global aligner maps to ProteinGlobal.
  static constexpr KernelVariant variant = KernelVariant::ProteinGlobal;
  using Item = std::string;
  // The aligned items are protein sequences held as std::string, one of the three item types for
  // which convert_dataset is instantiated.
  GlobalAligner kernel;
};
// Same shape as GlobalAlignerObject, tied to ProteinLocal and holding a LocalAligner.
struct LocalAlignerObject {
  static constexpr KernelVariant variant = KernelVariant::ProteinLocal;
  using Item = std::string;
  LocalAligner kernel;
};

template <>
struct ClassTraits<GlobalAlignerObject> {
  // The full dotted Python name. Its module part matches kSequenceName, the module into which
  // exec_sequence adds the kernel classes from the kernel list.
  static constexpr const char* name = "kavrel.kernels.protein.sequence.GlobalAligner";
  static const ClassSpec& spec();
};
template <>
struct ClassTraits<LocalAlignerObject> {
  static constexpr const char* name = "kavrel.kernels.protein.sequence.LocalAligner";
  static const ClassSpec& spec();
};

// The C++ BundledMatrix is exposed under the Python name ScoringMatrix, with no docstring since
// doc is null.
template <>
struct EnumTraits<BundledMatrix> {
  using Enum = BundledMatrix;
  static constexpr const char* name = "kavrel.kernels.protein.sequence.ScoringMatrix";
  static constexpr const char* doc = nullptr;
  // One EnumMember per entry of the KAVREL_BUNDLED_MATRICES list, so the members follow that list.
  static constexpr EnumMember members[] = {KAVREL_BUNDLED_MATRICES(KAVREL_ENUM_MEMBER)};
};

template <>
struct EnumTraits<GlobalIdentityMode> {
  using Enum = GlobalIdentityMode;
  static constexpr const char* name = "kavrel.kernels.protein.sequence.GlobalIdentityMode";
  // The docstring names the members by hand, so renaming an entry of KAVREL_GLOBAL_IDENTITY_MODES
  // leaves it stale. Example: 40 matches, an alignment of 50 columns and sequences of 45 and 48
  // give 0.8, 40/48 ≈ 0.833, 40/45 ≈ 0.889 and 40/max(50, 48) = 0.8, in the order listed.
  static constexpr const char* doc =
      "Denominator that normalises the identity of a global alignment.\n\n"
      "AlignmentLength: matches / alignment length.\n"
      "MaxSeqLength: matches / length of the longer sequence.\n"
      "MinSeqLength: matches / length of the shorter sequence.\n"
      "MaxLength: matches / the greater of the alignment length and the longer sequence.";
  static constexpr EnumMember members[] = {KAVREL_GLOBAL_IDENTITY_MODES(KAVREL_ENUM_MEMBER)};
};

template <>
struct EnumTraits<LocalIdentityMode> {
  using Enum = LocalIdentityMode;
  static constexpr const char* name = "kavrel.kernels.protein.sequence.LocalIdentityMode";
  static constexpr const char* doc =
      "Denominator that normalises the identity of a local alignment.\n\n"
      "AlignmentLength: matches / alignment length.\n"
      "MinSeqLength: matches / length of the shorter sequence.";
  static constexpr EnumMember members[] = {KAVREL_LOCAL_IDENTITY_MODES(KAVREL_ENUM_MEMBER)};
};

template <>
struct EnumTraits<CoverageMode> {
  using Enum = CoverageMode;
  static constexpr const char* name = "kavrel.kernels.protein.sequence.CoverageMode";
  // Example with min_coverage 0.8: an alignment covering 90 of 100 query residues and 90 of 120
  // target residues passes Query (0.9) and ShorterSeq (0.9). It fails Target (0.75) and therefore
  // BothQueryTarget. It passes LengthRatio, since 100/120 ≈ 0.833.
  static constexpr const char* doc =
      "Coverage filter a local alignment must pass before its identity counts.\n\n"
      "The target is the reference sequence (ref_sample), the query the other one.\n"
      "BothQueryTarget: the alignment covers at least min_coverage of both sequences.\n"
      "Target: the alignment covers at least min_coverage of the target.\n"
      "Query: the alignment covers at least min_coverage of the query.\n"
      "LengthRatio: the shorter sequence is at least min_coverage of the longer one.\n"
      "ShorterSeq: the alignment covers at least min_coverage of the shorter sequence.";
  static constexpr EnumMember members[] = {KAVREL_COVERAGE_MODES(KAVREL_ENUM_MEMBER)};
};

template <>
struct EnumTraits<VectorizationStrategy> {
  using Enum = VectorizationStrategy;
  static constexpr const char* name = "kavrel.kernels.protein.sequence.VectorizationStrategy";
  static constexpr const char* doc =
      "SIMD layout of the alignment library's dynamic programming.\n\n"
      "Striped: Farrar's striped layout; the default of LocalAligner.\n"
      "Scan: prefix-scan layout; the default of GlobalAligner.\n"
      "Diag: anti-diagonal layout.";
  static constexpr EnumMember members[] = {KAVREL_VECTORIZATION_STRATEGIES(KAVREL_ENUM_MEMBER)};
};

template <>
struct EnumTraits<DatatypeWidth> {
  using Enum = DatatypeWidth;
  static constexpr const char* name = "kavrel.kernels.protein.sequence.DatatypeWidth";
  static constexpr const char* doc =
      "Integer precision of score accumulation (the value is the bit width).\n\n"
      "Short: 8-bit scores, fastest; long or similar pairs overflow.\n"
      "Half: 16-bit scores.\n"
      "Full: 32-bit scores.\n"
      "Long: 64-bit scores.\n"
      "Sat: 8-bit first, retried wider when the score saturates; exact and fast.";
  static constexpr EnumMember members[] = {KAVREL_DATATYPE_WIDTHS(KAVREL_ENUM_MEMBER)};
};

}  // namespace kavrel::py
