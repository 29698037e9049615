/*
 * Turns the alignment options into a library function name, checks the gap and coverage values as
 * they are set, and builds the global or local kernel. build_aligner() resolves the matrix and the
 * function by name once and faults when either is missing. The two make_ functions call the
 * setters in a fixed order, so the first failing check decides the reported message.
 */
#include "kernels/proteins/parasail/aligner_config.hpp"

#include <cmath>
#include <string_view>

#include <parasail.h>

#include "utils/fault.hpp"

namespace kavrel {
namespace {

std::string_view mode_prefix(AlignmentMode mode) {
  return mode == AlignmentMode::Global ? "nw" : "sw";
}

std::string_view vectorization_suffix(VectorizationStrategy vectorization) {
  switch (vectorization) {
    case VectorizationStrategy::Striped: return "_striped";
    case VectorizationStrategy::Scan: return "_scan";
    case VectorizationStrategy::Diag: return "_diag";
  }
  // Reached only for a value cast from outside the enumerators, which no case matches.
  fault("VectorizationStrategy value " + std::to_string(static_cast<int>(vectorization)) +
        " out of range");
}

std::string_view width_suffix(DatatypeWidth width) {
  switch (width) {
    case DatatypeWidth::Short: return "8";
    case DatatypeWidth::Half: return "16";
    case DatatypeWidth::Full: return "32";
    case DatatypeWidth::Long: return "64";
    case DatatypeWidth::Sat: return "sat";
  }
  fault("DatatypeWidth value " + std::to_string(static_cast<int>(width)) + " out of range");
}

}  // namespace

// Assembles the name from its parts; Local, Striped and Sat give "sw_stats_striped_sat".
std::string function_name(AlignmentMode mode, VectorizationStrategy vectorization,
                          DatatypeWidth width) {
  std::string name(mode_prefix(mode));
  name += "_stats";
  name += vectorization_suffix(vectorization);
  name += '_';
  name += width_suffix(width);
  return name;
}

std::string library_function_name(AlignmentMode mode, VectorizationStrategy vectorization,
                                  DatatypeWidth width) {
  // Local with Diag becomes "sw_stats_striped_<width>"; every other combination keeps its own
  // name.
  if (mode == AlignmentMode::Local && vectorization == VectorizationStrategy::Diag) {
    vectorization = VectorizationStrategy::Striped;
  }
  return function_name(mode, vectorization, width);
}

void AlignerBuilder::set_gap_open(std::int32_t value) {
  if (value <= 0) fault("Gap open must be greater than zero");
  gap_open_ = value;
}

void AlignerBuilder::set_gap_extend(std::int32_t value) {
  if (value <= 0) fault("Gap extend must be greater than zero");
  gap_extend_ = value;
}

ParasailAligner AlignerBuilder::build_aligner(AlignmentMode mode) const {
  const Result<const parasail_matrix*> matrix = lookup_matrix(matrix_);
  if (!matrix) fault("Invalid matrix name: " + matrix.error().message);
  const std::string name = library_function_name(mode, vectorization_, width_);
  // The name is resolved at run time, and a null result means no such function exists in the
  // library.
  AlignmentFunction* function = parasail_lookup_function(name.c_str());
  if (function == nullptr) fault("Parasail function: " + name + ", not found.");
  return ParasailAligner(function, *matrix, gap_open_, gap_extend_, width_);
}

GlobalAligner GlobalAlignerBuilder::build() const {
  return GlobalAligner(build_aligner(AlignmentMode::Global), identity_mode_);
}

void LocalAlignerBuilder::set_min_coverage(float value) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // as well.
  if (!(value >= 0.0f && value <= 1.0f)) fault("min_coverage must be between 0 and 1");
  min_coverage_ = value;
}

LocalAligner LocalAlignerBuilder::build() const {
  return LocalAligner(build_aligner(AlignmentMode::Local), min_coverage_, identity_mode_,
                      cov_mode_);
}

GlobalAligner make_global_aligner(std::int32_t gap_open, std::int32_t gap_extend,
                                  BundledMatrix matrix, GlobalIdentityMode identity_mode,
                                  VectorizationStrategy vectorization, DatatypeWidth width) {
  GlobalAlignerBuilder builder;
  // Gap open, then gap extend, then build: a bad gap open is reported even when gap extend is also
  // bad.
  builder.set_gap_open(gap_open);
  builder.set_gap_extend(gap_extend);
  builder.set_matrix(matrix);
  builder.set_identity_mode(identity_mode);
  builder.set_vectorization(vectorization);
  builder.set_width(width);
  return builder.build();
}

LocalAligner make_local_aligner(std::int32_t gap_open, std::int32_t gap_extend, float min_coverage,
                                CoverageMode cov_mode, BundledMatrix matrix,
                                LocalIdentityMode identity_mode,
                                VectorizationStrategy vectorization, DatatypeWidth width) {
  LocalAlignerBuilder builder;
  builder.set_gap_open(gap_open);
  builder.set_gap_extend(gap_extend);
  // Coverage is checked after both gap values; matrix or function lookup faults can come only
  // later, from build().
  builder.set_min_coverage(min_coverage);
  builder.set_cov_mode(cov_mode);
  builder.set_matrix(matrix);
  builder.set_identity_mode(identity_mode);
  builder.set_vectorization(vectorization);
  builder.set_width(width);
  return builder.build();
}

}  // namespace kavrel
