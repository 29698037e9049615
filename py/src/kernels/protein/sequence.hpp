// Python classes of the protein kernels and their option enumerations
// (module kavrel.kernels.protein.sequence).
#pragma once

#include "py/src/binding/enum.hpp"
#include "py/src/binding/types.hpp"
#include "kernels/proteins/parasail/global.hpp"
#include "kernels/proteins/parasail/local.hpp"
#include "kernels/proteins/parasail/matrix.hpp"
#include "kernels/proteins/parasail/options.hpp"

namespace kavrel::py {

/// Values of the Python classes GlobalAligner and LocalAligner.
struct GlobalAlignerObject {
  // This is the core aligner; with_kernel copies this member out of the Python object before
  // handing it to its callback.
  GlobalAligner kernel;
};
struct LocalAlignerObject {
  LocalAligner kernel;
};

// Only spec() is declared; its definition builds the ClassSpec once, as a function-local static.
template <>
struct ClassTraits<GlobalAlignerObject> {
  static const ClassSpec& spec();
};
template <>
struct ClassTraits<LocalAlignerObject> {
  static const ClassSpec& spec();
};

// Exposed in Python as ScoringMatrix. Values run from 0 to 65 without gaps: Blosum30 to Blosum100
// first (0 to 15), then Pam10 to Pam500 in steps of 10 (16 to 65). Every value fits the
// std::uint8_t that the constructor defaults use.
template <>
struct EnumTraits<BundledMatrix> {
  static constexpr const char* name = "kavrel.kernels.protein.sequence.ScoringMatrix";
  // There is no docstring here, unlike the option enumerations below.
  static constexpr const char* doc = nullptr;
  static constexpr EnumMember members[] = {
      {"Blosum30", 0},  {"Blosum35", 1},  {"Blosum40", 2},  {"Blosum45", 3},  {"Blosum50", 4},
      {"Blosum55", 5},  {"Blosum60", 6},  {"Blosum62", 7},  {"Blosum65", 8},  {"Blosum70", 9},
      {"Blosum75", 10}, {"Blosum80", 11}, {"Blosum85", 12}, {"Blosum90", 13}, {"Blosum95", 14},
      {"Blosum100", 15}, {"Pam10", 16},   {"Pam20", 17},    {"Pam30", 18},    {"Pam40", 19},
      {"Pam50", 20},    {"Pam60", 21},    {"Pam70", 22},    {"Pam80", 23},    {"Pam90", 24},
      {"Pam100", 25},   {"Pam110", 26},   {"Pam120", 27},   {"Pam130", 28},   {"Pam140", 29},
      {"Pam150", 30},   {"Pam160", 31},   {"Pam170", 32},   {"Pam180", 33},   {"Pam190", 34},
      {"Pam200", 35},   {"Pam210", 36},   {"Pam220", 37},   {"Pam230", 38},   {"Pam240", 39},
      {"Pam250", 40},   {"Pam260", 41},   {"Pam270", 42},   {"Pam280", 43},   {"Pam290", 44},
      {"Pam300", 45},   {"Pam310", 46},   {"Pam320", 47},   {"Pam330", 48},   {"Pam340", 49},
      {"Pam350", 50},   {"Pam360", 51},   {"Pam370", 52},   {"Pam380", 53},   {"Pam390", 54},
      {"Pam400", 55},   {"Pam410", 56},   {"Pam420", 57},   {"Pam430", 58},   {"Pam440", 59},
      {"Pam450", 60},   {"Pam460", 61},   {"Pam470", 62},   {"Pam480", 63},   {"Pam490", 64},
      {"Pam500", 65},
  };
};

// Worked case for the doc: 9 identical pairs, an alignment of 12 columns and sequences of 10 and
// 11. That gives 9/12 = 0.75 under AlignmentLength and MaxLength (the greater of 12 and 11), 9/11
// under MaxSeqLength and 9/10 under MinSeqLength.
template <>
struct EnumTraits<GlobalIdentityMode> {
  static constexpr const char* name = "kavrel.kernels.protein.sequence.GlobalIdentityMode";
  static constexpr const char* doc =
      "Denominator that normalises the identity of a global alignment.\n\n"
      "AlignmentLength: matches / alignment length.\n"
      "MaxSeqLength: matches / length of the longer sequence.\n"
      "MinSeqLength: matches / length of the shorter sequence.\n"
      "MaxLength: matches / the greater of the alignment length and the longer sequence.";
  static constexpr EnumMember members[] = {
      {"AlignmentLength", 0}, {"MaxSeqLength", 1}, {"MinSeqLength", 2}, {"MaxLength", 3}};
};

// Only two denominators apply to local alignments, and their values 0 and 1 are numbered
// separately from GlobalIdentityMode.
template <>
struct EnumTraits<LocalIdentityMode> {
  static constexpr const char* name = "kavrel.kernels.protein.sequence.LocalIdentityMode";
  static constexpr const char* doc =
      "Denominator that normalises the identity of a local alignment.\n\n"
      "AlignmentLength: matches / alignment length.\n"
      "MinSeqLength: matches / length of the shorter sequence.";
  static constexpr EnumMember members[] = {{"AlignmentLength", 0}, {"MinSeqLength", 1}};
};

// With a reference of 22 residues and a query of 10, LengthRatio gives 10/22, about 0.45, whatever
// the alignment. The other modes measure the span the alignment covers against one or both
// sequences.
template <>
struct EnumTraits<CoverageMode> {
  static constexpr const char* name = "kavrel.kernels.protein.sequence.CoverageMode";
  static constexpr const char* doc =
      "Coverage filter a local alignment must pass before its identity counts.\n\n"
      "The target is the reference sequence (ref_sample), the query the other one.\n"
      "BothQueryTarget: the alignment covers at least min_coverage of both sequences.\n"
      "Target: the alignment covers at least min_coverage of the target.\n"
      "Query: the alignment covers at least min_coverage of the query.\n"
      "LengthRatio: the shorter sequence is at least min_coverage of the longer one.\n"
      "ShorterSeq: the alignment covers at least min_coverage of the shorter sequence.";
  static constexpr EnumMember members[] = {
      {"BothQueryTarget", 0}, {"Target", 1}, {"Query", 2}, {"LengthRatio", 3}, {"ShorterSeq", 4}};
};

// LocalAligner defaults to Striped and GlobalAligner to Scan; the values 0 to 2 follow the listed
// order.
template <>
struct EnumTraits<VectorizationStrategy> {
  static constexpr const char* name = "kavrel.kernels.protein.sequence.VectorizationStrategy";
  static constexpr const char* doc =
      "SIMD layout of the alignment library's dynamic programming.\n\n"
      "Striped: Farrar's striped layout; the default of LocalAligner.\n"
      "Scan: prefix-scan layout; the default of GlobalAligner.\n"
      "Diag: anti-diagonal layout.";
  static constexpr EnumMember members[] = {{"Striped", 0}, {"Scan", 1}, {"Diag", 2}};
};

// Short, Half, Full and Long carry their bit widths as values; Sat carries 65, which equals none
// of them.
template <>
struct EnumTraits<DatatypeWidth> {
  static constexpr const char* name = "kavrel.kernels.protein.sequence.DatatypeWidth";
  static constexpr const char* doc =
      "Integer precision of score accumulation (the value is the bit width).\n\n"
      "Short: 8-bit scores, fastest; long or similar pairs overflow.\n"
      "Half: 16-bit scores.\n"
      "Full: 32-bit scores.\n"
      "Long: 64-bit scores.\n"
      "Sat: 8-bit first, retried wider when the score saturates; exact and fast.";
  static constexpr EnumMember members[] = {
      {"Short", 8}, {"Half", 16}, {"Full", 32}, {"Long", 64}, {"Sat", 65}};
};

}  // namespace kavrel::py
